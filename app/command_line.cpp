#include "app/command_line.h"

#include "platform/platform.h"

#include <cstdint>

namespace tilegrid {
namespace {

// Only the ten ASCII digits pass, whatever the code page or locale; an empty
// word has nothing that could fail.
bool isAllDigits(std::string_view word) {
    for (char byte : word) {
        if (byte < '0' || byte > '9') return false;
    }
    return true;
}

// The value of an all-digit word; false when it is above the largest 32-bit
// count. Leading zeros do not count, and an empty word is 0.
bool repeatValue(std::string_view word, std::int32_t& value) {
    std::int64_t total = 0;
    for (char byte : word) {
        total = total * 10 + (byte - '0');
        if (total > INT32_MAX) return false;
    }
    value = static_cast<std::int32_t>(total);
    return true;
}

// Only the exact words count: "--HELP", "-help" or "--help=x" name crystal
// files like any other word.
Request requestOf(std::string_view onlyWord) {
    if (onlyWord == "--help" || onlyWord == "-h" || platform::isPlatformHelpWord(onlyWord)) return Request::Help;
    if (onlyWord == "--version") return Request::Version;
    return Request::Conversion;
}

ExitStatus reject(LineWriter& console, std::string_view message, ExitStatus status) {
    writeLine(console, message);
    printUsage(console);
    return status;
}

}  // namespace

void printUsage(LineWriter& console) {
    writeLine(console, "tilegrid <crystal file> [<Number x repeat> <Number y repeat>]");
    writeLine(console);
}

void printHelp(LineWriter& console) {
    printUsage(console);
    writeLine(console, "Converts a crystal file (atoms with coordinates and element symbols, then the");
    writeLine(console, "cell's periods along x and y) into a scene for the POV-Ray ray tracer, named");
    writeLine(console, "after the crystal file with the extension .pov: quartz.cry gives quartz.pov.");
    writeLine(console, "The repeat words, decimal digits only, are the numbers of cell copies along");
    writeLine(console, "the crystal's x and y (the scene's x and z); without them, one copy.");
    writeLine(console, "Render the scene with POV-Ray: povray +Iquartz.pov +W800 +H600 -D");
    writeLine(console, "(on Windows, open quartz.pov in POV-Ray for Windows and press Run).");
    writeLine(console, "The manual: man tilegrid, or tilegrid.html beside tilegrid.exe on Windows.");
}

// The version is the build's project version, which the packages carry too.
void printVersion(LineWriter& console) { writeLine(console, "tilegrid ", TILEGRID_VERSION); }

ExitStatus parseCommandLine(int argumentCount, const char* const* arguments, RunOptions& options, LineWriter& console) {
    switch (argumentCount) {
    case 2:
        options = RunOptions{arguments[1], 1, 1, requestOf(arguments[1])};
        return ExitStatus::Success;
    case 4:
        break;
    case 1:
        return reject(console, "No crystal file specified!", ExitStatus::UsageError);
    case 3:
        return reject(console, "Too few parameters (or maybe too many!)", ExitStatus::UsageError);
    default:
        writeLine(console);
        return reject(console, "Too many parameters!", ExitStatus::UsageError);
    }

    const std::string_view xWord = arguments[2];
    const std::string_view yWord = arguments[3];
    if (!isAllDigits(xWord) || !isAllDigits(yWord)) {
        return reject(console, "Non integer value!", ExitStatus::NonIntegerRepeat);
    }
    RunOptions accepted{arguments[1], 0, 0};
    if (!repeatValue(xWord, accepted.xRepeat) || !repeatValue(yWord, accepted.yRepeat)) {
        return reject(console, "Repeat value too large!", ExitStatus::NonIntegerRepeat);
    }
    options = accepted;
    return ExitStatus::Success;
}

}  // namespace tilegrid
