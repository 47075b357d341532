// A slab cut from a bulk crystal along one lattice plane, in the shape a
// crystal file holds: a rectangular surface cell, since the scene tiles a
// rectangular grid, with the plane horizontal.
#pragma once

#include "importer/bulk_crystal.h"

#include <array>
#include <string>
#include <vector>

namespace tilegrid::importer {

// The plane's Miller indices (h k l), in the cell of the structure file.
using MillerIndices = std::array<long long, 3>;

struct SlabAtom {
    float x, y, z;
    std::string symbol;
};

struct Slab {
    float periodX = 0;            // the rectangle's side along x
    float periodY = 0;            // and along y
    int cellsPerRectangle = 1;    // surface lattice cells in the rectangle: 1, or 2 for a centred one
    std::vector<SlabAtom> atoms;  // from the top atom down: z grows into the crystal
    // The shear that made the rectangle square, as the cosine of its angle
    // before (0 where it was square), and the farthest it moved an atom, in
    // angstrom.
    double strain = 0;
    double largestShift = 0;
};

// The shear that may make a surface's rectangle square where its lattice is
// not quite rectangular, as the cosine of the rectangle's angle: a hundredth
// of a percent, so that a lattice broken in its fifth digit, as relaxed cells
// are (about 1e-5), is taken, and an angle off by a hundredth of a degree
// (1.7e-4) is not. --strain allows up to MostStrain.
constexpr double DefaultStrain = 1e-4;
constexpr double MostStrain = 0.2;

// What a slab is cut as.
struct SurfaceWanted {
    MillerIndices indices{0, 0, 1};
    int layers = 1;
    int termination = 1;  // of listTerminations, from 1
    double strain = DefaultStrain;
};

// A strain as a percentage of two significant digits ("0.0014"), rounded up
// where `up`.
std::string percentNumber(double strain, bool up = false);

// Cuts `layers` spacings d(h k l) of `crystal`'s cell with the (h k l)
// plane on top, its outer side towards +(h k l). The indices are taken in
// lowest terms, so (2 2 2) is (1 1 1). x and y lie in the plane along the
// sides of the smallest rectangular cell of the crystal's lattice in it, and
// x, y and the outward normal are right-handed; z is the depth below the top
// atom. An atom is in the slab when its place in the rectangle, taken modulo
// the rectangle, and its height above the lowest plane through a lattice
// point, in [0, layers d), say so; an atom on the lowest plane belongs to
// it. Termination K (of listTerminations) moves the cut halfway between its
// top plane and the plane above.
//
// A rectangle within `strain` of square is made square by a shear in the
// plane (Slab::strain says how much).
//
// Throws ImportError for indices that are all zero, a plane whose lattice has
// no rectangular cell of at most 16 lattice cells within the strain (an
// oblique lattice: the message gives the angle, the strain that would do, and
// nearby surfaces that have one), a slab of more atoms than a crystal file
// holds (MaxAtoms), or a termination that the surface does not have.
Slab cutSlab(const BulkCrystal& crystal, const SurfaceWanted& wanted);

// One of the distinct surfaces that cuts of one (h k l) give: the atoms of
// its top plane, in one rectangle ("O2", "Zn O"), and how deep that plane
// lies below the first termination's top.
struct Termination {
    std::string top;
    double depth = 0;
};

// The terminations of the (h k l) surface, from the top down: one for each
// plane of atoms within one spacing of the lattice's planes, but for a plane
// whose surface is one already listed (the planes below it lie at the same
// depths and hold the same atoms). The first is the cut that cutSlab makes
// by default. Throws ImportError as cutSlab does.
std::vector<Termination> listTerminations(const BulkCrystal& crystal, const SurfaceWanted& wanted);

}  // namespace tilegrid::importer
