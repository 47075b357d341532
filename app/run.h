// One conversion: read the crystal file, write the scene file, report.
#pragma once

#include "app/command_line.h"
#include "text/line_writer.h"

namespace tilegrid {

// Success, CrystalOpenError or SceneOpenError, with the run's closing line or
// error line printed to `console`.
ExitStatus runConversion(const RunOptions& options, LineWriter& console);

// The whole program from its argument vector: the command-line checks, then
// the conversion, or the help or the version when that is what was asked.
ExitStatus runTilegrid(int argumentCount, const char* const* arguments, LineWriter& console);

// The process: prepares it, runs the program on its argument vector (entry 0
// the program's own, then the command words as bytes) with standard output
// as the console, and returns the exit status. The platform's entry point
// (app/main*.cpp) calls it and nothing else.
int runProcess(int argumentCount, const char* const* arguments);

}  // namespace tilegrid
