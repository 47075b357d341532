// tilegrid: converts a crystal file into a POV-Ray scene of tiled copies of
// its cell. The entry point on POSIX systems, where the command words are
// bytes already.
#include "app/run.h"

int main(int argc, char** argv) { return tilegrid::runProcess(argc, argv); }
