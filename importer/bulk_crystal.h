// A crystal as a structure file describes it: the cell, and every atom site
// of one cell with the space group's copies made. The importer reads it from
// a CIF (cif_reading.h) and cuts surfaces from it (surface_slab.h).
#pragma once

#include "crystal/crystal.h"

#include <gemmi/unitcell.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace tilegrid::importer {

// A failure that ends an import: its message names what is wrong, in words
// for the user, without the file's name, which the caller adds.
class ImportError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A crystal file holds at most MaxAtoms atoms, the converter's limit, and a
// slab at least a quarter of its cell's atoms: the smallest rectangle of a
// surface, one layer thick, holds one cell's volume divided by the lattice
// points of the cell, and a centred cell has at most four. A cell of more
// atoms is refused before it is even made.
constexpr long long MaxCellAtoms = 4LL * MaxAtoms;

struct BulkSite {
    std::string symbol;          // the element: one or two letters, "Si", "O"
    gemmi::Fractional position;  // in the cell's fractions, each in [0, 1)
    double occupancy = 1;        // the file's, below 1 for a site that atoms take in turn
};

struct BulkCrystal {
    gemmi::UnitCell cell;
    std::vector<BulkSite> sites;     // every atom of one cell, each once
    std::vector<std::string> notes;  // what the reading chose that the user should know
};

}  // namespace tilegrid::importer
