/*
 * Turns a slab into crystal-file text in one string; floatText gives each coordinate and period
 * its shortest round-trip form.
 */
#include "importer/crystal_file_text.h"

#include <charconv>

namespace tilegrid::importer {

std::string floatText(float value) {
    char digits[32];
    // to_chars with no format writes the shortest round-trip digits and no terminator; the pointer
    // it returns marks their end.
    return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

std::string crystalFileText(const Slab& slab, const std::string& origin) {
    std::string text = std::to_string(slab.atoms.size()) + "\n";
    text.reserve(slab.atoms.size() * 32 + origin.size() + 64);
    for (const SlabAtom& atom : slab.atoms) {
        for (const float coordinate : {atom.x, atom.y, atom.z}) {
            text += floatText(coordinate);
            text += ' ';
        }
        text += atom.symbol;
        text += '\n';
    }
    text += floatText(slab.periodX);
    text += ' ';
    text += floatText(slab.periodY);
    text += '\n';
    text += origin;
    text += '\n';
    return text;
}

}  // namespace tilegrid::importer
