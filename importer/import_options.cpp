#include "importer/import_options.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

namespace tilegrid::importer {

const char* const ImportHelp =
    "Usage: tilegrid-import [--surface H K L] [--layers N] [--termination K] [--strain PERCENT]\n"
    "                       [--block NAME] [--disorder one|all] [-o CRYSTAL] FILE.cif\n"
    "       tilegrid-import --terminations [--surface H K L] [--block NAME] FILE.cif\n"
    "\n"
    "Makes a crystal file for tilegrid from a CIF: a slab of the crystal with the\n"
    "(H K L) plane on top, in the smallest rectangular cell of that surface.\n"
    "\n"
    "  --surface H K L  the surface's Miller indices in the CIF's cell (default 0 0 1)\n"
    "  --layers N       the slab's thickness in spacings d(H K L), 1 to 5000 (default 1)\n"
    "  --termination K  put the surface's termination K on top (default 1)\n"
    "  --strain PERCENT make a rectangle square by a shear of up to PERCENT, 0 to 20,\n"
    "                   where the surface has no square one (default 0.01)\n"
    "  --terminations   list the surface's terminations, from the top down, and\n"
    "                   write nothing\n"
    "  --block NAME     the data block to read, where several list atom sites\n"
    "  --disorder one|all\n"
    "                   of sites of partial occupancy that share a place, keep the\n"
    "                   one of the largest occupancy (one, the default) or all\n"
    "  -o, --output CRYSTAL\n"
    "                   the crystal file to write, - for standard output (default:\n"
    "                   FILE with .cry in place of .cif)\n"
    "  -h, --help       print this help\n"
    "  --version        print the version\n"
    "\n"
    "Then: tilegrid CRYSTAL 4 4 writes the scene of 4 by 4 cells.\n"
    "Exit status: 0 written, 1 the import failed, 2 the command words are wrong.\n"
    "The manual: man tilegrid-import.\n";

namespace {

constexpr long long MaxIndex = 1000;
constexpr int MaxLayers = static_cast<int>(MaxAtoms);
// A slab has at most one plane of atoms for each of its atoms.
constexpr long long MaxTerminations = MaxAtoms;

bool readInteger(std::string_view word, long long low, long long high, long long& value) {
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return !word.empty() && error == std::errc() && end == word.data() + word.size() && value >= low &&
           value <= high;
}

}  // namespace

std::string crystalFileName(const std::string& cifPath) {
    const std::size_t part = cifPath.find_last_of("/\\");
    const std::size_t start = part == std::string::npos ? 0 : part + 1;
    const std::size_t dot = cifPath.rfind('.');
    const bool hasExtension = dot != std::string::npos && dot > start;
    return (hasExtension ? cifPath.substr(0, dot) : cifPath) + ".cry";
}

ImportStatus parseImportOptions(int argumentCount, const char* const* arguments, ImportOptions& options,
                                std::string& error) {
    const auto fail = [&error](std::string message) {
        error = std::move(message);
        return ImportStatus::UsageError;
    };
    bool named = false;
    bool optionsEnded = false;
    for (int i = 1; i < argumentCount; ++i) {
        const std::string_view word = arguments[i];
        const auto needs = [&](int count) { return i + count < argumentCount; };
        if (optionsEnded || word.empty() || word.front() != '-' || word == "-") {
            if (!options.cifPath.empty()) return fail("one CIF at a time: " + std::string(word));
            options.cifPath = word;
        } else if (word == "--") {
            optionsEnded = true;
        } else if (word == "-h" || word == "--help") {
            options.request = ImportRequest::Help;
        } else if (word == "--version") {
            options.request = ImportRequest::Version;
        } else if (word == "--surface") {
            if (!needs(3)) return fail("--surface takes three indices: H K L");
            for (long long& index : options.surface.indices)
                if (!readInteger(arguments[++i], -MaxIndex, MaxIndex, index))
                    return fail("--surface takes three whole numbers from -1000 to 1000, not '" +
                                std::string(arguments[i]) + "'");
            if (options.surface.indices == MillerIndices{0, 0, 0}) return fail("--surface 0 0 0 names no plane");
        } else if (word == "--layers") {
            long long layers = 0;
            if (!needs(1) || !readInteger(arguments[++i], 1, MaxLayers, layers))
                return fail("--layers takes a whole number from 1 to " + std::to_string(MaxLayers));
            options.surface.layers = static_cast<int>(layers);
        } else if (word == "--block") {
            if (!needs(1)) return fail("--block takes the name of a data block");
            options.blockName = arguments[++i];
        } else if (word == "--termination") {
            long long termination = 0;
            if (!needs(1) || !readInteger(arguments[++i], 1, MaxTerminations, termination))
                return fail("--termination takes a whole number from 1 to " + std::to_string(MaxTerminations));
            options.surface.termination = static_cast<int>(termination);
        } else if (word == "--strain") {
            double percent = -1;
            const std::string_view given = needs(1) ? arguments[++i] : "";
            const auto [end, error] = std::from_chars(given.data(), given.data() + given.size(), percent);
            if (given.empty() || error != std::errc() || end != given.data() + given.size() || !(percent >= 0) ||
                percent > MostStrain * 100)
                return fail("--strain takes a percentage from 0 to " + percentNumber(MostStrain));
            options.surface.strain = std::max(percent / 100, DefaultStrain);
        } else if (word == "--terminations") {
            options.listTerminations = true;
        } else if (word == "--disorder") {
            const std::string_view choice = needs(1) ? arguments[++i] : "";
            if (choice != "one" && choice != "all") return fail("--disorder takes one or all");
            options.disorder = choice == "all" ? Disorder::EverySite : Disorder::OneAtomForEachPlace;
        } else if (word == "-o" || word == "--output") {
            if (!needs(1) || arguments[i + 1][0] == '\0') return fail(std::string(word) + " takes a file name");
            options.crystalPath = arguments[++i];
            named = true;
        } else {
            return fail("unknown option " + std::string(word));
        }
    }
    if (options.request != ImportRequest::Import) return ImportStatus::Success;
    if (options.cifPath.empty()) return fail("no CIF named");
    if (!named) options.crystalPath = crystalFileName(options.cifPath);
    return ImportStatus::Success;
}

}  // namespace tilegrid::importer
