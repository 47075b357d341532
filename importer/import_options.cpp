/*
 * Reads tilegrid-import's command words into ImportOptions and builds the help text. One table,
 * Options, drives both. parseImportOptions looks up each word that starts with '-', hands the
 * words after it to that entry's read function, and stops at the first error returned. importHelp
 * lays out the same entries in two columns. Other words, and every word after "--", name the one
 * CIF; help and version need none, and otherwise the crystal path defaults to the CIF's name with
 * .cry.
 */
#include "importer/import_options.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>
#include <vector>

namespace tilegrid::importer {

namespace {

constexpr long long MaxIndex = 1000;
// Cast because readCount stores into an int.
constexpr int MaxLayers = static_cast<int>(MaxAtoms);
// A slab has at most one plane of atoms for each of its atoms.
constexpr long long MaxTerminations = MaxAtoms;

// Only a whole word passes: an optional '+', which from_chars alone refuses, then digits in [low,
// high]. So "12x", "" and "+" fail, and an overflow is an error from from_chars rather than a
// wrapped value.
bool readInteger(std::string_view word, long long low, long long high, long long& value) {
    if (!word.empty() && word.front() == '+') word.remove_prefix(1);
    const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), value);
    return !word.empty() && error == std::errc() && end == word.data() + word.size() && value >= low && value <= high;
}

// The words that follow an option on the command line, as many as it takes
// or as many as are left; and the option as typed.
struct Given {
    std::string_view typed;
    // It may hold fewer words than the option takes when the command line runs out, so each read
    // function checks the count.
    std::vector<std::string_view> words;
};

// Reads the one whole number from 1 to `high` that an option takes into
// `value`: "" when it does, else what is wrong.
std::string readCount(const Given& given, long long high, int& value) {
    long long read = 0;
    // A missing word and a bad number get one message. For example, "--layers 0" gives "--layers
    // takes a whole number from 1 to" and the limit.
    if (given.words.empty() || !readInteger(given.words[0], 1, high, read))
        return std::string(given.typed) + " takes a whole number from 1 to " + std::to_string(high);
    value = static_cast<int>(read);
    return "";
}

// Reads an option's words into the options: "" when they do, else what is
// wrong with them.
using ReadOption = std::string (*)(const Given& given, ImportOptions& options);

// One option: its names, the words it takes (as the help shows them and how
// many), what it means (the help's lines, as printed), and how it is read.
struct Option {
    const char* shortName;  // "" for none
    const char* name;
    const char* value;
    // The number of following words that parseImportOptions hands to read; 0 for flags.
    std::size_t words;
    // Every line, the last one too, must end in '\n': importHelp cuts at newlines and would never
    // advance past a piece without one.
    const char* meaning;
    ReadOption read;
};

// Every option, in the help's order.
const Option Options[] = {
    {"", "--surface", "H K L", 3, "the surface's Miller indices in the CIF's cell (default 0 0 1)\n",
     [](const Given& given, ImportOptions& options) -> std::string {
         // Fewer than three words means the command line ended early. Words are taken even if they
         // start with '-', so "--surface 1 -1 0" reads -1.
         if (given.words.size() < 3) return "--surface takes three indices: H K L";
         for (std::size_t i = 0; i < 3; ++i) {
             if (!readInteger(given.words[i], -MaxIndex, MaxIndex, options.surface.indices[i]))
                 return "--surface takes three whole numbers from -1000 to 1000, not '" + std::string(given.words[i]) +
                        "'";
         }
         // Checked only after all three are read, since only the whole triple names no plane.
         if (options.surface.indices == MillerIndices{0, 0, 0}) return "--surface 0 0 0 names no plane";
         return "";
     }},
    {"", "--layers", "N", 1, "the slab's thickness in spacings d(H K L), 1 to 5000 (default 1)\n",
     [](const Given& given, ImportOptions& options) { return readCount(given, MaxLayers, options.surface.layers); }},
    {"", "--termination", "K", 1, "put the surface's termination K on top (default 1)\n",
     [](const Given& given, ImportOptions& options) {
         return readCount(given, MaxTerminations, options.surface.termination);
     }},
    {"", "--strain", "PERCENT", 1,
     "make a rectangle square by a shear of up to PERCENT, 0 to 20,\n"
     "where the surface has no square one (default 0.01)\n",
     [](const Given& given, ImportOptions& options) -> std::string {
         double percent = -1;
         const std::string_view word = given.words.empty() ? "" : given.words[0];
         const auto [end, error] = std::from_chars(word.data(), word.data() + word.size(), percent);
         // from_chars also reads "nan" and "inf". !(percent >= 0) turns away NaN and negatives,
         // and the upper bound turns away infinity.
         if (word.empty() || error != std::errc() || end != word.data() + word.size() || !(percent >= 0) ||
             percent > MostStrain * 100)
             return "--strain takes a percentage from 0 to " + percentNumber(MostStrain);
         // Stored as a fraction and never below DefaultStrain: "--strain 5" gives 0.05, while
         // "--strain 0" gives DefaultStrain itself.
         options.surface.strain = std::max(percent / 100, DefaultStrain);
         return "";
     }},
    {"", "--terminations", "", 0,
     "list the surface's terminations, from the top down, and\n"
     "write nothing\n",
     [](const Given&, ImportOptions& options) -> std::string {
         options.listTerminations = true;
         return "";
     }},
    {"", "--block", "NAME", 1, "the data block to read, where several list atom sites\n",
     [](const Given& given, ImportOptions& options) -> std::string {
         if (given.words.empty()) return "--block takes the name of a data block";
         // A later --block replaces an earlier one, as every read here overwrites its field.
         options.blockName = given.words[0];
         return "";
     }},
    {"", "--disorder", "one|all", 1,
     "of sites of partial occupancy that share a place, keep the\n"
     "one of the largest occupancy (one, the default) or all\n",
     [](const Given& given, ImportOptions& options) -> std::string {
         const std::string_view choice = given.words.empty() ? "" : given.words[0];
         if (choice != "one" && choice != "all") return "--disorder takes one or all";
         options.disorder = choice == "all" ? Disorder::EverySite : Disorder::OneAtomForEachPlace;
         return "";
     }},
    {"-o", "--output", "CRYSTAL", 1,
     "the crystal file to write, - for standard output (default:\n"
     "FILE with .cry in place of .cif)\n",
     [](const Given& given, ImportOptions& options) -> std::string {
         // An empty word is refused; "-" passes and is stored like any other name.
         if (given.words.empty() || given.words[0].empty()) return std::string(given.typed) + " takes a file name";
         options.crystalPath = given.words[0];
         return "";
     }},
    {"-h", "--help", "", 0, "print this help\n",
     [](const Given&, ImportOptions& options) -> std::string {
         // Parsing goes on after --help, so a bad word later still gives a usage error; only the
         // check for a CIF is skipped.
         options.request = ImportRequest::Help;
         return "";
     }},
    {"", "--version", "", 0, "print the version\n",
     [](const Given&, ImportOptions& options) -> std::string {
         options.request = ImportRequest::Version;
         return "";
     }},
};

const Option* optionNamed(std::string_view word) {
    for (const Option& option : Options) {
        // Options without a short name hold "" there, and the check keeps them from matching on
        // it.
        if (word == option.name || (*option.shortName != '\0' && word == option.shortName)) return &option;
    }
    return nullptr;
}

}  // namespace

std::string importHelp() {
    // Each meaning starts in this column, on the option's line where the
    // option leaves room.
    const std::size_t column = 19;
    std::string help =
        "Usage: tilegrid-import [--surface H K L] [--layers N] [--termination K] [--strain PERCENT]\n"
        "                       [--block NAME] [--disorder one|all] [-o CRYSTAL] FILE.cif\n"
        "       tilegrid-import --terminations [--surface H K L] [--block NAME] FILE.cif\n"
        "\n"
        "Makes a crystal file for tilegrid from a CIF: a slab of the crystal with the\n"
        "(H K L) plane on top, in the smallest rectangular cell of that surface.\n"
        "\n";
    for (const Option& option : Options) {
        std::string line = "  ";
        if (*option.shortName != '\0') line += std::string(option.shortName) + ", ";
        line += option.name;
        if (*option.value != '\0') line += std::string(" ") + option.value;
        // A line shorter than the column is padded to it: "  --surface H K L" (17 characters) gets
        // 2 spaces. A longer one, such as "  --disorder one|all" (20), puts the meaning on the
        // next line, indented.
        line += line.size() < column ? std::string(column - line.size(), ' ') : "\n" + std::string(column, ' ');
        for (std::string_view meaning = option.meaning; !meaning.empty();) {
            const std::size_t end = meaning.find('\n') + 1;
            help += line;
            help += meaning.substr(0, end);
            meaning.remove_prefix(end);
            line.assign(column, ' ');
        }
    }
    return help +
           "\n"
           "Then: tilegrid CRYSTAL 4 4 writes the scene of 4 by 4 cells.\n"
           "Exit status: 0 written, 1 the import failed, 2 the command words are wrong.\n"
           "The manual: man tilegrid-import.\n";
}

std::string crystalFileName(const std::string& cifPath) {
    // The split is at the last slash or backslash, so either path style works.
    const std::size_t part = cifPath.find_last_of("/\\");
    const std::size_t start = part == std::string::npos ? 0 : part + 1;
    const std::size_t dot = cifPath.rfind('.');
    // A dot counts only past the first character of the last part. "runs.v2/quartz" becomes
    // "runs.v2/quartz.cry", ".cif" becomes ".cif.cry", and "a/quartz.cif" becomes "a/quartz.cry".
    const bool hasExtension = dot != std::string::npos && dot > start;
    return (hasExtension ? cifPath.substr(0, dot) : cifPath) + ".cry";
}

ImportStatus parseImportOptions(int argumentCount, const char* const* arguments, ImportOptions& options,
                                std::string& error) {
    bool optionsEnded = false;
    for (int i = 1; i < argumentCount; ++i) {
        const std::string_view word = arguments[i];
        // A lone "-" and the empty word are file names, not options.
        if (optionsEnded || word.empty() || word.front() != '-' || word == "-") {
            if (!options.cifPath.empty()) {
                error = "one CIF at a time: " + std::string(word);
                return ImportStatus::UsageError;
            }
            options.cifPath = word;
            continue;
        }
        // After "--", every word is the CIF's name, even one starting with '-'.
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        const Option* option = optionNamed(word);
        if (option == nullptr) {
            error = "unknown option " + std::string(word);
            return ImportStatus::UsageError;
        }
        Given given{word, {}};
        while (given.words.size() < option->words && i + 1 < argumentCount) given.words.push_back(arguments[++i]);
        error = option->read(given, options);
        if (!error.empty()) return ImportStatus::UsageError;
    }
    // Help and version succeed without a CIF, but only after every word has been checked.
    if (options.request != ImportRequest::Import) return ImportStatus::Success;
    if (options.cifPath.empty()) {
        error = "no CIF named";
        return ImportStatus::UsageError;
    }
    // An -o given on the command line wins; otherwise the crystal name is made from the CIF's
    // name.
    if (options.crystalPath.empty()) options.crystalPath = crystalFileName(options.cifPath);
    return ImportStatus::Success;
}

}  // namespace tilegrid::importer
