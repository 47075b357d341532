// The command words, their checks, and the exit statuses of the program.
#pragma once

#include "text/line_writer.h"

#include <cstdint>
#include <string_view>

namespace tilegrid {

enum class ExitStatus : int {
    Success = 0,
    UsageError = 1,
    CrystalOpenError = 2,
    SceneOpenError = 3,
    NonIntegerRepeat = 4,
};

// What an accepted command line asks for.
enum class Request {
    Conversion,  // convert the crystal file
    Help,        // print the help: the only word was --help or -h
    Version,     // print the version: the only word was --version
};

struct RunOptions {
    const char* crystalPath = "";  // the first command word, as received
    std::int32_t xRepeat = 1;
    std::int32_t yRepeat = 1;
    Request request = Request::Conversion;
};

// Success with `options` filled when the words form a request; otherwise the
// lines for the rejected command line have been printed to `console` and the
// result is UsageError or NonIntegerRepeat. Opens no file. A single word that
// is exactly "--help", "-h" (or the platform's own help word, "/?" on
// Windows) or "--version" asks for the help or the version; every other word
// names a crystal file, so a file called --help is given as ./--help.
ExitStatus parseCommandLine(int argumentCount, const char* const* arguments, RunOptions& options, LineWriter& console);

// The usage line, then an empty line.
void printUsage(LineWriter& console);

// The usage, then what the program does, what the repeat words mean, how to
// render the scene and where the manual is.
void printHelp(LineWriter& console);

// "tilegrid " and the version of this build, the one its packages carry.
void printVersion(LineWriter& console);

}  // namespace tilegrid
