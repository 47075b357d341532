// A bulk crystal from the text of a CIF, the Crystallographic Information
// File that structure databases, journals and structure programs exchange.
#pragma once

#include "importer/bulk_crystal.h"

#include <string>
#include <string_view>

namespace tilegrid::importer {

// Reads the data block named `blockName`, or, when that is empty, the one
// block of the file that lists atom sites. From it: the cell
// (_cell_length_a ... _cell_angle_gamma; an angle not given is 90 degrees,
// and an uncertainty such as 5.431(2) is read past), the space group by its
// listed operations, its Hall symbol or its Hermann-Mauguin symbol, in that
// order of preference, and the atom sites by their fractional coordinates,
// each with its element from _atom_site_type_symbol ("O2-" is O) or else
// from its label ("Si1" is Si). Every site of the cell is made from the
// symmetry; a site's copies less than 0.4 angstrom apart, as on a special
// position, are one atom.
//
// Throws ImportError for text that is no CIF, several blocks with atom sites
// and no name, a block not found, no cell, a cell that is no crystal's (a
// length outside 0.01 to 10000 angstrom, or a flat cell), no atom sites,
// a site without coordinates or element, and no space group or an unknown
// one.
BulkCrystal readCifCrystal(std::string_view text, const std::string& blockName);

}  // namespace tilegrid::importer
