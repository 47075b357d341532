#include "text/wtf8.h"

#include <cstring>

namespace tilegrid {
namespace {

enum class Step {
    Character,   // `length` bytes gave `codePoint`
    Incomplete,  // every byte there is fits, but the character goes on past them
    Invalid,     // the first `length` bytes begin no character that can be finished
};

struct Decoded {
    Step step;
    std::size_t length;
    char32_t codePoint;
};

// The character at the start of `bytes` (not empty). The table is UTF-8's,
// with the surrogates' numbers allowed:
//   00-7F                     one byte
//   C2-DF 80-BF               two bytes
//   E0    A0-BF 80-BF         three bytes; E0 80-9F would be a longer form
//   E1-EF 80-BF 80-BF           than a two-byte character needs
//   F0    90-BF 80-BF 80-BF   four bytes; F0 80-8F would be a longer form
//   F1-F3 80-BF 80-BF 80-BF
//   F4    80-8F 80-BF 80-BF   F4 90 and above are beyond 0x10FFFF
// 80-C1 and F5-FF begin no character.
Decoded decodeOne(std::string_view bytes) {
    const auto byte = [&bytes](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    const unsigned char first = byte(0);
    if (first < 0x80) return {Step::Character, 1, first};

    std::size_t length = 0;
    unsigned char low = 0x80;  // the range of the second byte
    unsigned char high = 0xBF;
    char32_t codePoint = 0;
    if (first >= 0xC2 && first <= 0xDF) {
        length = 2;
        codePoint = first & 0x1F;
    } else if (first >= 0xE0 && first <= 0xEF) {
        length = 3;
        codePoint = first & 0x0F;
        if (first == 0xE0) low = 0xA0;
    } else if (first >= 0xF0 && first <= 0xF4) {
        length = 4;
        codePoint = first & 0x07;
        if (first == 0xF0) low = 0x90;
        if (first == 0xF4) high = 0x8F;
    } else {
        return {Step::Invalid, 1, 0};
    }

    for (std::size_t i = 1; i < length; ++i) {
        if (i == bytes.size()) return {Step::Incomplete, i, 0};
        const unsigned char next = byte(i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return {Step::Invalid, i, 0};
        codePoint = (codePoint << 6) | (next & 0x3F);
    }
    return {Step::Character, length, codePoint};
}

void appendUnits(char32_t codePoint, std::u16string& units) {
    if (codePoint < 0x10000) {
        units.push_back(static_cast<char16_t>(codePoint));
        return;
    }
    codePoint -= 0x10000;
    units.push_back(static_cast<char16_t>(0xD800 + (codePoint >> 10)));
    units.push_back(static_cast<char16_t>(0xDC00 + (codePoint & 0x3FF)));
}

}  // namespace

std::size_t encodeWtf8(char32_t codePoint, char* out) {
    if (codePoint < 0x80) {
        out[0] = static_cast<char>(codePoint);
        return 1;
    }
    if (codePoint < 0x800) {
        out[0] = static_cast<char>(0xC0 | (codePoint >> 6));
        out[1] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 2;
    }
    if (codePoint < 0x10000) {
        out[0] = static_cast<char>(0xE0 | (codePoint >> 12));
        out[1] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
        out[2] = static_cast<char>(0x80 | (codePoint & 0x3F));
        return 3;
    }
    out[0] = static_cast<char>(0xF0 | (codePoint >> 18));
    out[1] = static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    out[2] = static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
    out[3] = static_cast<char>(0x80 | (codePoint & 0x3F));
    return 4;
}

std::string wtf8FromUtf16(std::u16string_view units) {
    std::string bytes;
    bytes.reserve(units.size());
    for (std::size_t i = 0; i < units.size(); ++i) {
        char32_t codePoint = units[i];
        if (isHighSurrogate(codePoint) && i + 1 < units.size() && isLowSurrogate(units[i + 1])) {
            codePoint = combineSurrogates(codePoint, units[++i]);
        }
        char encoded[4];
        bytes.append(encoded, encodeWtf8(codePoint, encoded));
    }
    return bytes;
}

bool utf16FromWtf8(std::string_view bytes, std::u16string& units) {
    bool afterHighSurrogate = false;
    while (!bytes.empty()) {
        const Decoded decoded = decodeOne(bytes);
        if (decoded.step != Step::Character) return false;
        if (afterHighSurrogate && isLowSurrogate(decoded.codePoint)) return false;
        afterHighSurrogate = isHighSurrogate(decoded.codePoint);
        appendUnits(decoded.codePoint, units);
        bytes.remove_prefix(decoded.length);
    }
    return true;
}

void Wtf8Decoder::decode(std::string_view piece, std::u16string& units) {
    // A character cut by the end of the last piece is rare (it needs a long
    // line), so joining is cheap enough.
    std::string joined;
    if (pendingSize_ > 0) {
        joined.assign(pending_, pendingSize_);
        joined.append(piece);
        piece = joined;
        pendingSize_ = 0;
    }
    while (!piece.empty()) {
        const Decoded decoded = decodeOne(piece);
        if (decoded.step == Step::Incomplete) {
            // Fewer bytes than the longest character: they fit.
            std::memcpy(pending_, piece.data(), piece.size());
            pendingSize_ = piece.size();
            return;
        }
        appendUnits(decoded.step == Step::Character ? decoded.codePoint : 0xFFFD, units);
        piece.remove_prefix(decoded.length);
    }
}

void wtf8CommandWords(int count, const wchar_t* const* wide, std::vector<std::string>& words,
                      std::vector<const char*>& pointers) {
    words.clear();
    for (int i = 0; i < count; ++i) {
        const std::wstring_view word(wide[i]);
        // wchar_t holds UTF-16 units on Windows, the only caller.
        words.push_back(wtf8FromUtf16(std::u16string(word.begin(), word.end())));
    }
    pointers.clear();
    for (const std::string& word : words) pointers.push_back(word.c_str());
    pointers.push_back(nullptr);
}

}  // namespace tilegrid
