// tilegrid: converts a crystal file into a POV-Ray scene of tiled copies of
// its cell. The entry point on Windows, which holds the command words in UTF-16; a
// narrow main would get them from the C runtime converted to the ANSI code
// page, where every character outside it becomes a look-alike or "?", so
// that a path may name another file than the user typed, or none. The wide
// entry point (linked with -municode) gets them as Windows holds them, and
// each is turned into its WTF-8 bytes, which carry every UTF-16 word
// unchanged; the file calls turn those bytes back into the same UTF-16.
// Wildcards stay unexpanded (_dowildcard, platform_win32.cpp).
#include "app/run.h"
#include "platform/wtf8.h"

#include <string>
#include <string_view>
#include <vector>

extern "C" int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> words;
    words.reserve(argc > 0 ? argc : 0);
    for (int i = 0; i < argc; ++i) {
        const std::wstring_view word(argv[i]);
        words.push_back(tilegrid::wtf8FromUtf16(std::u16string(word.begin(), word.end())));
    }
    std::vector<const char*> arguments;
    for (const std::string& word : words) arguments.push_back(word.c_str());
    arguments.push_back(nullptr);
    return tilegrid::runProcess(argc, arguments.data());
}
