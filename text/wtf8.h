// Names as the program holds them: bytes. Windows holds its names, its
// command words and its console text as UTF-16, and a name there may hold a
// surrogate without its partner, which no UTF-8 can carry. The program holds
// such text as WTF-8: UTF-8, extended so that a surrogate without its partner
// is written as the three bytes that UTF-8 would give a character of that
// number. A pair of surrogates is one character and takes its four UTF-8
// bytes. So every UTF-16 text has exactly one WTF-8 form and comes back from
// it unchanged, text without lone surrogates is plain UTF-8, and a byte below
// 128 (a ".", a "\") only ever stands for itself.
//
// Portable code with no system calls: the Windows layer uses it, and it is
// tested on every platform.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tilegrid {

// UTF-16's surrogates: a high one (D800-DBFF) followed by a low one
// (DC00-DFFF) is one character beyond U+FFFF, `combineSurrogates` of them.
constexpr bool isHighSurrogate(char32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool isLowSurrogate(char32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }
constexpr char32_t combineSurrogates(char32_t high, char32_t low) {
    return 0x10000 + ((high - 0xD800) << 10) + (low - 0xDC00);
}

// Writes the WTF-8 bytes of `codePoint` (at most 0x10FFFF; a surrogate's own
// number gives its three bytes) at `out` and returns how many: 1 to 4.
std::size_t encodeWtf8(char32_t codePoint, char* out);

// The WTF-8 form of UTF-16 text.
std::string wtf8FromUtf16(std::u16string_view units);

// A program's command words as a wide entry point (wmain) gets them from
// Windows, each in its WTF-8 form; a narrow main would get them converted
// to the ANSI code page, where a character outside it becomes a look-alike
// or "?", so that a path may name another file than the user typed.
// `pointers` gets one pointer into `words` for each, then a null pointer,
// as main's arguments are.
void wtf8CommandWords(int count, const wchar_t* const* wide, std::vector<std::string>& words,
                      std::vector<const char*>& pointers);

// The UTF-16 text that `bytes` hold, appended to `units`. False when the bytes
// are no WTF-8: a byte that begins no character, a character cut short, a
// longer form than a character needs, a value above 0x10FFFF, or a pair of
// surrogates written as two characters (its one form is four bytes). What
// `units` holds then is unspecified.
bool utf16FromWtf8(std::string_view bytes, std::u16string& units);

// Decodes WTF-8 that is handed on in pieces, for output that goes on
// whatever the bytes hold: a piece may end inside a character, whose bytes
// then wait for the next piece, and bytes that are no WTF-8 each give one
// U+FFFD (the replacement character) per undecodable run.
class Wtf8Decoder {
public:
    // Appends the units of every character that `piece` completes.
    void decode(std::string_view piece, std::u16string& units);

    // True while the start of an unfinished character waits.
    bool pending() const { return pendingSize_ > 0; }

private:
    char pending_[3] = {};
    std::size_t pendingSize_ = 0;
};

}  // namespace tilegrid
