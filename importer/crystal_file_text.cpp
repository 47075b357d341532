#include "importer/crystal_file_text.h"

#include <charconv>

namespace tilegrid::importer {
namespace {

void appendNumber(std::string& text, float value) {
    char digits[32];
    const auto written = std::to_chars(digits, digits + sizeof digits, value);
    text.append(digits, written.ptr);
}

}  // namespace

std::string crystalFileText(const Slab& slab, const std::string& origin) {
    std::string text = std::to_string(slab.atoms.size()) + "\n";
    text.reserve(slab.atoms.size() * 32 + origin.size() + 64);
    for (const SlabAtom& atom : slab.atoms) {
        for (const float coordinate : {atom.x, atom.y, atom.z}) {
            appendNumber(text, coordinate);
            text += ' ';
        }
        text += atom.symbol;
        text += '\n';
    }
    appendNumber(text, slab.periodX);
    text += ' ';
    appendNumber(text, slab.periodY);
    text += '\n';
    text += origin;
    text += '\n';
    return text;
}

}  // namespace tilegrid::importer
