// Arbitrary command words, split from the input at zero bytes, run through
// the whole program in a scratch folder that holds no file. Nothing there can
// be opened as a crystal file, so every run ends in a rejected command line,
// a crystal file that cannot be opened, or the help or the version that a
// lone word asked for; the status and the console text must be exactly the
// ones for those words, and the folder must stay empty.
//
// The same input is also read as the UTF-16 command words that Windows
// hands to the program: each word must come back unchanged from the WTF-8
// bytes that the program holds it as (lone surrogates included), also when
// those bytes are decoded in two pieces, as the console does; and the
// program is run with those bytes as its words.
#include "app/command_line.h"
#include "app/run.h"
#include "tests/memory_streams.h"
#include "text/wtf8.h"

#include <dirent.h>
#include <unistd.h>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view Usage = "tilegrid <crystal file> [<Number x repeat> <Number y repeat>]\r\n\r\n";

[[noreturn]] void failCheck(const char* what) {
    std::fprintf(stderr, "command line check failed: %s\n", what);
    std::abort();
}

bool allDigits(const std::string& word) {
    for (const char byte : word) {
        if (byte < '0' || byte > '9') return false;
    }
    return true;
}

// Above 2147483647, leading zeros aside; the word holds only digits.
bool tooLarge(const std::string& digits) {
    const std::size_t first = digits.find_first_not_of('0');
    if (first == std::string::npos) return false;
    const std::string_view value = std::string_view(digits).substr(first);
    return value.size() > 10 || (value.size() == 10 && value > "2147483647");
}

struct Expected {
    int status;
    std::string console;
};

// The help text itself is the program's to word; what the fuzzer checks is
// that exactly the lone words "--help" and "-h" lead to it.
std::string helpText() {
    tilegrid::testing::RecordingSink sink;
    tilegrid::LineWriter out(sink);
    tilegrid::printHelp(out);
    return sink.bytes();
}

// What the program must do with these words when no file can be opened.
Expected expectedRun(int argumentCount, const std::vector<std::string>& words) {
    switch (argumentCount) {
    case 1:
        return {1, "No crystal file specified!\r\n" + std::string(Usage)};
    case 2:
        if (words[0] == "--help" || words[0] == "-h") return {0, helpText()};
        if (words[0] == "--version") return {0, std::string("tilegrid ") + TILEGRID_EXPECTED_VERSION + "\r\n"};
        return {2, "Couldn't open file " + words[0] + "\r\n"};
    case 3:
        return {1, "Too few parameters (or maybe too many!)\r\n" + std::string(Usage)};
    case 4:
        if (!allDigits(words[1]) || !allDigits(words[2])) return {4, "Non integer value!\r\n" + std::string(Usage)};
        if (tooLarge(words[1]) || tooLarge(words[2])) return {4, "Repeat value too large!\r\n" + std::string(Usage)};
        return {2, "Couldn't open file " + words[0] + "\r\n"};
    default:
        return {1, "\r\nToo many parameters!\r\n" + std::string(Usage)};
    }
}

bool folderIsEmpty() {
    DIR* folder = opendir(".");
    if (folder == nullptr) failCheck("cannot list the scratch folder");
    bool empty = true;
    while (const dirent* entry = readdir(folder)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) empty = false;
    }
    closedir(folder);
    return empty;
}

// Runs the program with these words after its own name, or with an argument
// vector that has no entry at all, and checks the outcome.
void checkRun(const std::vector<std::string>& words, bool withProgramName) {
    std::vector<const char*> arguments;
    if (withProgramName) arguments.push_back("tilegrid");
    for (const std::string& word : words) arguments.push_back(word.c_str());
    const int argumentCount = static_cast<int>(arguments.size());
    arguments.push_back(nullptr);

    tilegrid::testing::RecordingSink console;
    int status = -1;
    {
        tilegrid::LineWriter out(console);
        status = static_cast<int>(tilegrid::runTilegrid(argumentCount, arguments.data(), out));
    }
    if (status < 0 || status > 4) failCheck("exit status outside 0 to 4");
    if (!folderIsEmpty()) failCheck("a file was created in the scratch folder");
    const Expected expected = expectedRun(argumentCount, words);
    if (status != expected.status || console.bytes() != expected.console) {
        std::fprintf(stderr, "status %d, console \"%s\"\nexpected status %d, console \"%s\"\n", status,
                     console.bytes().c_str(), expected.status, expected.console.c_str());
        failCheck(status != expected.status ? "exit status" : "console text");
    }
}

// The Windows entry point's step and back again, for each word of the input
// read as UTF-16 (two bytes a unit, the low one first), then the run.
void checkWideWords(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words;
    std::u16string word;
    for (std::size_t i = 0; i + 1 < size; i += 2) {
        const char16_t unit = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
        if (unit != 0) {
            word += unit == u'/' ? u'_' : unit;
            if (i + 3 < size) continue;
        }
        const std::string bytes = tilegrid::wtf8FromUtf16(word);
        std::u16string back;
        if (!tilegrid::utf16FromWtf8(bytes, back)) failCheck("the WTF-8 form of a word does not decode");
        if (back != word) failCheck("a word does not come back from its WTF-8 form");
        // Bytes below 128 stand only for the same units: no "." or backslash
        // appears inside a character.
        std::size_t asciiUnits = 0;
        std::size_t asciiBytes = 0;
        for (const char16_t unit : word) asciiUnits += unit < 0x80;
        for (const char byte : bytes) asciiBytes += static_cast<unsigned char>(byte) < 0x80;
        if (asciiUnits != asciiBytes) failCheck("a byte below 128 inside a character");
        // Cut where the input says.
        const std::size_t cut = bytes.empty() ? 0 : data[0] % (bytes.size() + 1);
        tilegrid::Wtf8Decoder decoder;
        std::u16string decoded;
        decoder.decode(std::string_view(bytes).substr(0, cut), decoded);
        decoder.decode(std::string_view(bytes).substr(cut), decoded);
        if (decoded != word || decoder.pending()) failCheck("the pieces decode to another word");
        // Each unit encoded on its own: WTF-8 only where no high surrogate
        // stands before a low one, since a pair has its one form of four
        // bytes.
        std::string unitByUnit;
        bool pair = false;
        for (std::size_t u = 0; u < word.size(); ++u) {
            unitByUnit += tilegrid::wtf8FromUtf16(word.substr(u, 1));
            pair = pair ||
                   (u > 0 && word[u - 1] >= 0xD800 && word[u - 1] <= 0xDBFF && word[u] >= 0xDC00 && word[u] <= 0xDFFF);
        }
        std::u16string unitsBack;
        if (tilegrid::utf16FromWtf8(unitByUnit, unitsBack) == pair) failCheck("a pair written as two characters");
        if (!pair && unitsBack != word) failCheck("units encoded one by one do not come back");
        words.push_back(bytes);
        word.clear();
    }
    checkRun(words, true);
}

// Bytes that are WTF-8 have one form: decoded and encoded again, they are
// the same bytes.
void checkWtf8Bytes(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::u16string units;
    if (tilegrid::utf16FromWtf8(bytes, units) && tilegrid::wtf8FromUtf16(units) != bytes) {
        failCheck("WTF-8 bytes do not come back from their units");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // Runs stay in a folder of their own, which is still empty at the end
    // of a clean fuzzing run and is removed then.
    static std::string folder = (std::filesystem::temp_directory_path() / "tilegrid-fuzz-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr || chdir(folder.c_str()) != 0) failCheck("cannot enter a scratch folder");
    std::atexit([] { rmdir(folder.c_str()); });
    // An argument vector without even the program's own entry depends on no
    // input, so it is checked once here.
    checkRun({}, false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // Each word ends at a zero byte, as in a process's stored command line;
    // the last one may also end with the data. A "/" becomes "_", so that no
    // word can name a file outside the scratch folder: a path that reaches an
    // existing file would let the run write a scene beside it.
    std::vector<std::string> words;
    std::string word;
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word += data[i] == '/' ? '_' : static_cast<char>(data[i]);
        }
    }
    if (!word.empty()) words.push_back(word);
    checkRun(words, true);
    checkWideWords(data, size);
    checkWtf8Bytes(data, size);
    return 0;
}
