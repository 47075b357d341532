/*
 * Checks conversion between UTF-16 and WTF-8. A table of named pairs is checked in both
 * directions, every single 16-bit unit is round-tripped, and malformed bytes are refused by the
 * strict converter. The streaming Wtf8Decoder is fed pieces cut at every position, to show that it
 * joins split characters, puts U+FFFD in place of bytes it cannot decode, and holds an unfinished
 * tail as pending. Failures are compared as hex text, so lone surrogates print legibly.
 */
#include "text/wtf8.h"

#include <gtest/gtest.h>
#include <cstdio>
#include <string>

namespace tilegrid {
namespace {

// Writes each unit as four hex digits and a space, so u"A\xdc00" gives "0041 DC00 "; eight bytes
// fit the five characters plus the terminator, since a unit never exceeds FFFF.
std::string hex(std::u16string_view units) {
    std::string text;
    char unit[8];
    for (const char16_t u : units) {
        std::snprintf(unit, sizeof unit, "%04X ", static_cast<unsigned>(u));
        text += unit;
    }
    return text;
}

struct Pair {
    const char* name;
    std::u16string units;
    std::string bytes;
};

// A lone surrogate becomes its own three bytes (D800 gives ED A0 80), while a high followed by a
// low combines first: in "two highs, then a pair" the first D800 stands alone and D800 DC00 become
// U+10000, F0 90 80 80.
const Pair Pairs[] = {
    {"ASCII", u"my.dir\\quartz.cry", "my.dir\\quartz.cry"},
    {"two-byte character", u"M\u00fcller", "M\xc3\xbcller"},
    {"outside every Western code page", u"\u0141ukasz", "\xc5\x81ukasz"},
    {"three-byte characters", u"\u6c34\u6676.cry", "\xe6\xb0\xb4\xe6\x99\xb6.cry"},
    {"a pair of surrogates is one character", u"\U0001F48E.cry", "\xf0\x9f\x92\x8e.cry"},
    {"highest character", u"\U0010FFFF", "\xf4\x8f\xbf\xbf"},
    {"lone high surrogate", u"a\xd800.cry", "a\xed\xa0\x80.cry"},
    {"lone low surrogate", u"\xdfff", "\xed\xbf\xbf"},
    {"lone low surrogate after ASCII", u"A\xdc00", "A\xed\xb0\x80"},
    {"low before high is no pair", u"\xdc00\xd800", "\xed\xb0\x80\xed\xa0\x80"},
    {"high surrogate at the end", u"x\xdbff", "x\xed\xaf\xbf"},
    {"two highs, then a pair", u"\xd800\xd800\xdc00", "\xed\xa0\x80\xf0\x90\x80\x80"},
    {"empty", u"", ""},
};

TEST(Wtf8, ConvertsBothWays) {
    for (const Pair& pair : Pairs) {
        EXPECT_EQ(wtf8FromUtf16(pair.units), pair.bytes) << pair.name;
        std::u16string units;
        EXPECT_TRUE(utf16FromWtf8(pair.bytes, units)) << pair.name;
        EXPECT_EQ(hex(units), hex(pair.units)) << pair.name;
    }
}

// Every single unit, the surrogates included, comes back unchanged, and a
// unit above 127 gives no byte below 128, so no "." or "\" can appear inside
// a character.
TEST(Wtf8, EveryUnitComesBack) {
    // The counter is char32_t because a char16_t counter could never exceed 0xFFFF and the loop
    // would not end.
    for (char32_t unit = 0; unit <= 0xFFFF; ++unit) {
        const std::u16string units(1, static_cast<char16_t>(unit));
        const std::string bytes = wtf8FromUtf16(units);
        std::u16string back;
        ASSERT_TRUE(utf16FromWtf8(bytes, back)) << hex(units);
        ASSERT_EQ(back, units) << hex(units);
        // ASCII units are their own single byte, so only units from 0x80 up need the check that
        // every byte is high.
        if (unit < 0x80) continue;
        for (const char byte : bytes) ASSERT_GE(static_cast<unsigned char>(byte), 0x80) << hex(units);
    }
}

TEST(Wtf8, RefusesBytesThatAreNoWtf8) {
    // The last case is refused because the encoder writes such a pair as one four-byte character,
    // so accepting the six-byte form would give two byte texts for the same units.
    const std::pair<const char*, std::string> cases[] = {
        {"continuation byte first", "a\x80"},
        {"C0 and C1 begin no character", "\xc0\xae"},
        {"F5 and above begin no character", "\xf5\x80\x80\x80"},
        {"FF", "\xff"},
        {"two-byte form of ASCII", "\xc1\xbf"},
        {"three-byte form of a two-byte character", "\xe0\x9f\xbf"},
        {"four-byte form of a three-byte character", "\xf0\x8f\xbf\xbf"},
        {"beyond 0x10FFFF", "\xf4\x90\x80\x80"},
        {"cut short", "\xe6\xb0"},
        {"ASCII inside a character", "\xe6.\xb4"},
        {"pair of surrogates as two characters", "\xed\xa0\x80\xed\xb0\x80"},
    };
    for (const auto& [name, bytes] : cases) {
        std::u16string units;
        EXPECT_FALSE(utf16FromWtf8(bytes, units)) << name;
    }
}

// Pieces may end anywhere inside a character: cut each text at every place,
// and into single bytes, and the decoder gives what a whole decoding gives.
TEST(Wtf8Decoder, JoinsCharactersCutBetweenPieces) {
    for (const Pair& pair : Pairs) {
        // The cut runs through both ends, so an empty first piece and an empty second piece are
        // covered.
        for (std::size_t cut = 0; cut <= pair.bytes.size(); ++cut) {
            Wtf8Decoder decoder;
            std::u16string units;
            decoder.decode(std::string_view(pair.bytes).substr(0, cut), units);
            decoder.decode(std::string_view(pair.bytes).substr(cut), units);
            EXPECT_EQ(hex(units), hex(pair.units)) << pair.name << ", cut at " << cut;
            // After the whole text has been fed, nothing may be left waiting.
            EXPECT_FALSE(decoder.pending()) << pair.name;
        }
        Wtf8Decoder decoder;
        std::u16string units;
        for (const char byte : pair.bytes) decoder.decode(std::string_view(&byte, 1), units);
        EXPECT_EQ(hex(units), hex(pair.units)) << pair.name << ", byte by byte";
    }
}

TEST(Wtf8Decoder, ReplacesWhatCannotBeDecoded) {
    struct Case {
        const char* name;
        std::string first;
        std::string second;
        std::u16string units;
        bool pending;
    };
    // For "broken off by ASCII", E6 B0 waits, then the CR ends it early: decodeOne reports Invalid
    // with length 2, giving one U+FFFD for both bytes. For "overlong form", C0 and AE are each
    // Invalid with length 1, giving two replacements.
    const Case cases[] = {
        {"stray byte", "a\x80", "b", u"a\ufffdb", false},
        {"a character broken off by ASCII", "\xe6\xb0", "\r\n", u"\ufffd\r\n", false},
        {"each byte that begins none", "\xff\xfe", "", u"\ufffd\ufffd", false},
        {"overlong form", "\xc0\xae", "", u"\ufffd\ufffd", false},
        {"unfinished at the end waits", "ok\xf0\x9f", "", u"ok", true},
        {"one byte of a character waits", "ok\xc3", "", u"ok", true},
        {"and is finished by the next piece", "ok\xc3", "\xa9", u"ok\u00e9", false},
    };
    for (const Case& c : cases) {
        Wtf8Decoder decoder;
        std::u16string units;
        decoder.decode(c.first, units);
        decoder.decode(c.second, units);
        EXPECT_EQ(hex(units), hex(c.units)) << c.name;
        EXPECT_EQ(decoder.pending(), c.pending) << c.name;
    }
}

}  // namespace
}  // namespace tilegrid
