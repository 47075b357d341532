// The program's main: the platform's entry point (platform/entry_*.cpp)
// hands it the command words as bytes and ends the process with its result.
#pragma once

namespace tilegrid {

// Prepares the process, runs the program on its argument vector (entry 0
// the program's own, then the command words) with standard output as the
// console, and returns the exit status.
int programMain(int argumentCount, const char* const* arguments);

}  // namespace tilegrid
