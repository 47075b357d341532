// A bulk crystal from the text of a CIF, the Crystallographic Information
// File that structure databases, journals and structure programs exchange.
#pragma once

#include "importer/bulk_crystal.h"

#include <string>
#include <string_view>

namespace tilegrid::importer {

// What is kept of sites that atoms take in turn (partial occupancy).
enum class Disorder {
    OneAtomForEachPlace,  // of atoms that share a place, the one of the largest occupancy
    EverySite,            // every site whole, as listed
};

// Reads the data block named `blockName`, or, when that is empty, the one
// block of the file that lists atom sites. From it: the cell
// (_cell_length_a ... _cell_angle_gamma; an angle not given is 90 degrees,
// and an uncertainty such as 5.431(2) is read past), the space group by its
// listed operations (decimal translations too), its Hall symbol or its
// Hermann-Mauguin symbol, in that order of preference, or P 1 with a note
// where there is none, and the atom sites by their fractional coordinates,
// each with its element from _atom_site_type_symbol ("O2-" is O) or else
// from its label ("Si1" is Si, "OW1" O). Every site of the cell is made from
// the symmetry; a site's copies less than 0.4 angstrom apart, as on a
// special position, are one atom. Partial occupancy is kept as `disorder`
// says, with a note.
//
// Throws ImportError for text that is no CIF, several blocks with atom sites
// and no name, a block not found, no cell, a cell that is no crystal's (a
// length outside 0.01 to 10000 angstrom, or a flat cell), no atom sites,
// a site without coordinates or element, an unknown space group, listed
// operations that are no group, a cell that the space group's operations
// change, and a cell of more atoms than any crystal file's slab can be cut
// from.
BulkCrystal readCifCrystal(std::string_view text, const std::string& blockName,
                           Disorder disorder = Disorder::OneAtomForEachPlace);

}  // namespace tilegrid::importer
