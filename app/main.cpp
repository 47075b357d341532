// tilegrid: converts a crystal file into a POV-Ray scene of tiled copies of
// its cell.
#include "app/main.h"

#include "app/run.h"
#include "platform/platform.h"

namespace tilegrid {

int programMain(int argumentCount, const char* const* arguments) {
    platform::prepareProcess();
    platform::StandardOutput standardOutput;
    LineWriter console(standardOutput);
    return static_cast<int>(runTilegrid(argumentCount, arguments, console));
}

}  // namespace tilegrid
