// A slab as the text of a crystal file: the atom count, a line per atom
// ("x y z symbol"), then the two periods. Each number is the shortest
// decimal text that reads back as the same 32-bit float, the precision
// in which tilegrid reads it. A last line says where the slab came from;
// tilegrid reads nothing after the periods.
#pragma once

#include "importer/surface_slab.h"

#include <string>

namespace tilegrid::importer {

std::string crystalFileText(const Slab& slab, const std::string& origin);

// The shortest decimal text that reads back as `value`.
std::string floatText(float value);

}  // namespace tilegrid::importer
