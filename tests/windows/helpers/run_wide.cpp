// A Windows program for the Windows tests: runs a program with command words
// that may hold any UTF-16 unit, a surrogate without its partner included.
// A Linux command line cannot hand such a word to a Windows program: Wine
// turns the bytes of each Linux word into UTF-16 as UTF-8 text, and bytes
// that are no UTF-8 into U+FFFD.
//
//   tilegrid_run_wide PROGRAM [WORD...]
//
// In PROGRAM and in each WORD, \uXXXX (four hexadecimal digits) stands for
// that UTF-16 unit; every other byte stands for itself (ASCII). Each word
// goes on the command line in double quotes, so that blanks stay inside it,
// and the program gets this one's standard handles. Ends with the program's
// exit status; 125 for a \u without four hexadecimal digits, 126 when the
// program cannot be started.
#include "tests/windows/helpers/child_process.h"

#include <string>

namespace {

int hexValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    return -1;
}

// False when a \u is not followed by four hexadecimal digits.
bool unescape(const char* word, std::wstring& units) {
    for (const char* p = word; *p != '\0'; ++p) {
        if (p[0] != '\\' || p[1] != 'u') {
            units += static_cast<wchar_t>(static_cast<unsigned char>(*p));
            continue;
        }
        int unit = 0;
        for (int i = 2; i < 6; ++i) {
            const int digit = hexValue(p[i]);
            if (digit < 0) return false;
            unit = unit * 16 + digit;
        }
        units += static_cast<wchar_t>(unit);
        p += 5;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    std::wstring line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += L' ';
        line += L'"';
        if (!unescape(argv[i], line)) return 125;
        line += L'"';
    }
    return tilegrid::testing::runChild(line);
}
