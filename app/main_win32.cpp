// tilegrid: converts a crystal file into a POV-Ray scene of tiled copies of
// its cell. The entry point on Windows, which holds the command words in
// UTF-16: the wide entry point (linked with -municode) gets them as Windows
// holds them, and each is turned into its WTF-8 bytes, which carry every
// UTF-16 word unchanged; the file calls turn those bytes back into the same
// UTF-16. Wildcards stay unexpanded (_dowildcard, platform_win32.cpp).
#include "app/run.h"
#include "text/wtf8.h"

extern "C" int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> words;
    std::vector<const char*> arguments;
    tilegrid::wtf8CommandWords(argc, argv, words, arguments);
    return tilegrid::runProcess(argc, arguments.data());
}
