// The crystal's own lattice: every pure translation that maps its atoms onto
// atoms of the same element, whether the file's space group names it (the
// centring of an F-, I-, C- or A-centred cell) or the file hides it (a
// conventional cell written in P 1). A surface's lattice is spanned by
// these, not by the cell's vectors alone.
#pragma once

#include "importer/bulk_crystal.h"

#include <array>

namespace tilegrid::importer {

// Two atoms of one element this close, in angstrom, are at one place: the
// precision that structure programs assume of a file's coordinates. A
// translation that moves every atom onto an atom within it belongs to the
// lattice.
constexpr double SamePlace = 0.01;

// x and y with a·x + b·y = gcd(a, b) >= 0.
long long extendedGcd(long long a, long long b, long long& x, long long& y);

// The crystal in a primitive cell of its lattice.
struct PrimitiveSetting {
    BulkCrystal crystal;   // the primitive cell, right-handed as the file's, with one atom of each class
    long long points = 1;  // lattice points in the file's cell
    // The primitive cell's vectors, `points` times over, in the file's cell.
    std::array<std::array<long long, 3>, 3> basis{};
};

// The crystal in a primitive cell of its lattice. False where the file's
// cell is primitive already: then nothing changes.
bool findPrimitiveSetting(const BulkCrystal& crystal, PrimitiveSetting& setting);

// A plane (h k l) of the file's cell, whose indices have no common factor,
// in the primitive cell's terms.
struct PrimitivePlane {
    std::array<long long, 3> indices{};  // in lowest terms
    // Spacings of the lattice's planes in one spacing d(h k l) of the
    // file's cell: 2 for (0 0 1) of a face-centred cubic cell.
    int planesPerSpacing = 1;
};
PrimitivePlane planeInPrimitiveCell(const PrimitiveSetting& setting, const std::array<long long, 3>& hkl);

}  // namespace tilegrid::importer
