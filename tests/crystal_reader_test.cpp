#include "crystal/crystal_reader.h"

#include "tests/memory_streams.h"

#include <gtest/gtest.h>
#include <charconv>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

namespace tilegrid {
namespace {

using namespace std::string_literals;

using testing::StringSource;

struct Reading {
    CrystalFileStatus status;
    std::unique_ptr<Crystal> crystal;
};

Reading read(std::string_view bytes, std::size_t pieceSize = 1 << 20,
             std::size_t failAfter = StringSource::NeverFails) {
    StringSource source(bytes, pieceSize, failAfter);
    auto crystal = std::make_unique<Crystal>();
    const CrystalFileStatus status = readCrystal(source, *crystal);
    return {status, std::move(crystal)};
}

std::string shortest(float value) {
    char text[32];
    return std::string(text, std::to_chars(text, text + sizeof text, value).ptr);
}

// The model in one line, "count | x y z symbol | ... | translatex translatez",
// each float in the shortest text that reads back to it.
std::string describe(const Crystal& crystal) {
    std::string text = std::to_string(crystal.atomCount);
    for (std::int32_t j = 0; j < crystal.atomCount; ++j) {
        const Atom& atom = crystal.atoms[j];
        text += " | " + shortest(atom.x) + " " + shortest(atom.y) + " " + shortest(atom.z);
        if (atom.symbol[0] != '\0') text += std::string(" ") + atom.symbol;
    }
    return text + " | " + shortest(crystal.translatex) + " " + shortest(crystal.translatez);
}

std::string describe(std::string_view bytes, std::size_t pieceSize = 1 << 20) {
    const Reading reading = read(bytes, pieceSize);
    EXPECT_EQ(reading.status, CrystalFileStatus::Read);
    return describe(*reading.crystal);
}

struct Case {
    const char* name;
    std::string bytes;
    const char* model;
};

// A file of UTF-16 text with its byte-order mark: FF FE and the low byte of
// each unit first, or FE FF and the high byte first.
std::string utf16File(std::u16string_view text, bool lowByteFirst) {
    std::string bytes = lowByteFirst ? "\xFF\xFE" : "\xFE\xFF";
    for (const char16_t unit : text) {
        const char low = static_cast<char>(unit & 0xFF);
        const char high = static_cast<char>(unit >> 8);
        bytes += lowByteFirst ? std::string{low, high} : std::string{high, low};
    }
    return bytes;
}

std::u16string widened(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

const std::string Example = "2\r\n0 0 0 Si\r\n1.5 1.5 -2.75 Ho\r\n5.43 7.2\r\n";
const char* const ExampleModel = "2 | 0 0 0 Si | 1.5 1.5 -2.75 Ho | 5.43 7.2";
// The example with 10,000 blanks before its periods.
const std::string LongExample = Example.substr(0, Example.find("5.43")) + std::string(10000, ' ') + "5.43 7.2\r\n";

// Characters of two and three UTF-8 bytes, a pair of surrogates, a lone
// high surrogate before another, and a low one before a high one.
const std::u16string BeyondAscii =
    u"4 0 0 0 \u0141\u00f3d\u017a 1 1 1 \U0001F48E 2 2 2 \xd800\xd800 3 3 3 \xdc00\xd800 5 7";
const char* const BeyondAsciiModel = "4 | 0 0 0 \xc5\x81 | 1 1 1 \xf0\x9f | 2 2 2 \xed\xa0 | 3 3 3 \xed\xb0 | 5 7";

// A real that lies whole in the reader's buffer is converted where it lies;
// one that the buffer's end cuts is built up digit by digit. Handed over one
// byte at a time, every real is cut, so the two ways of reading meet the
// same table.
void expectModelEitherWay(const Case& c) {
    EXPECT_EQ(describe(c.bytes), c.model) << c.name;
    EXPECT_EQ(describe(c.bytes, 1), c.model) << c.name << ", one byte at a time";
}

TEST(ReadCrystal, LayoutOfTheFieldsDoesNotMatter) {
    const Case cases[] = {
        {"lines", "2\n0 0 0 Si\n1.5 1.5 -2.75 Ho\n5.43 7.2\n", "2 | 0 0 0 Si | 1.5 1.5 -2.75 Ho | 5.43 7.2"},
        {"CR LF", "2\r\n0 0 0 Si\r\n1.5 1.5 -2.75 Ho\r\n5.43 7.2\r\n", "2 | 0 0 0 Si | 1.5 1.5 -2.75 Ho | 5.43 7.2"},
        {"one line", "2 0 0 0 Si 1.5 1.5 -2.75 Ho 5.43 7.2", "2 | 0 0 0 Si | 1.5 1.5 -2.75 Ho | 5.43 7.2"},
        {"all whitespace kinds", "\t2\v0\f0\r0 Si\n\n1.5  1.5\t-2.75 Ho 5.43\r7.2",
         "2 | 0 0 0 Si | 1.5 1.5 -2.75 Ho | 5.43 7.2"},
        {"no final line end", "0 5.43 7.25", "0 | 5.43 7.25"},
        {"text after the periods", "0 1 2 garbage 3", "0 | 1 2"},
    };
    for (const Case& c : cases) expectModelEitherWay(c);
}

TEST(ReadCrystal, CountDecidesHowManyAtomsAreRead) {
    const Case cases[] = {
        {"zero", "0 5 7", "0 | 5 7"},
        {"negative", "-3 5 7", "-3 | 5 7"},
        {"plus sign", "+1 1 2 3 Si 4 5", "1 | 1 2 3 Si | 4 5"},
        {"leading zeros", "001 1 2 3 Si 4 5", "1 | 1 2 3 Si | 4 5"},
        {"more than written", "2\n0 0 0 Si\n5.43 7.2\n", "2 | 0 0 0 Si | 5.43 7.2 0 | 0 0"},
        {"fewer than written", "1\n0 0 0 Si\n1.5 1.5 -2.75 Ho\n5.43 7.2\n", "1 | 0 0 0 Si | 1.5 1.5"},
        {"a point ends it", "1.0 2 3 Si 4 5", "1 | 0 2 3 Si | 4 5"},
        {"no hexadecimal", "0x10 5", "0 | 0 0"},
        {"a colon ends it", "1: 2 3 4 Si 5 6", "1 | 0 0 0 | 0 0"},
        {"smallest 32-bit", "-2147483648 5 7", "-2147483648 | 5 7"},
        {"below 32 bits fails", "-2147483649 5 7", "0 | 0 0"},
        {"not a number", "two 5 7", "0 | 0 0"},
    };
    for (const Case& c : cases) expectModelEitherWay(c);
}

TEST(ReadCrystal, WordsGiveTheirFirstTwoBytes) {
    // clang-format off
    const Case cases[] = {
        {"longer word", "1 0 0 0 Sil 1 2", "1 | 0 0 0 Si | 1 2"},
        {"one byte", "1 0 0 0 O 1 2", "1 | 0 0 0 O | 1 2"},
        {"digits", "1 0 0 0 14 1 2", "1 | 0 0 0 14 | 1 2"},
        {"right after a number", "1 1 2 0Si 4 5", "1 | 1 2 0 Si | 4 5"},
        {"byte 26 is ordinary", "1 0 0 0 \x1a\x1a 1 2", "1 | 0 0 0 \x1a\x1a | 1 2"},
        {"high bytes", "1 0 0 0 \xc3\xa9t\xc3 1 2", "1 | 0 0 0 \xc3\xa9 | 1 2"},
        {"bytes 0 and 1 are ordinary", "1 0 0 0 A\0\x01" "B 5.43 7.2"s, "1 | 0 0 0 A | 5.43 7.2"},
        {"missing symbol shifts the fields",
         "2\n0 0 0\n1.5 1.5 -2.75 Ho\n5.43 7.2\n", "2 | 0 0 0 1. | 1.5 -2.75 0 | 0 0"},
    };
    // clang-format on
    for (const Case& c : cases) expectModelEitherWay(c);
}

TEST(ReadCrystal, RealNumberGrammar) {
    // clang-format off
    const Case cases[] = {
        {"exponent forms", "1 1e3 1E+3 1000 X 1e-3 2", "1 | 1000 1000 1000 X | 0.001 2"},
        {"point forms", "0 .5 5.", "0 | 0.5 5"},
        {"point then exponent", "0 1.e2 -.5E-1", "0 | 100 -0.05"},
        {"negative zero", "1 -0 -0.0 +0 Si 1 2", "1 | -0 -0 0 Si | 1 2"},
        {"dangling exponent", "1 1e 2 3 Si 4 5", "1 | 0 0 0 | 0 0"},
        {"dangling exponent sign", "1 1e+ 2 3 Si 4 5", "1 | 0 0 0 | 0 0"},
        {"exponent letter ends a number", "1 1 2 0Er 4 5", "1 | 1 2 0 | 0 0"},
        {"exponent letter after a blank", "1 1 2 0 Er 4 5", "1 | 1 2 0 Er | 4 5"},
        {"comma", "1 1,2 3 Si 4 5", "1 | 1 0 0 | 0 0"},
        // ":" is the byte after "9": it ends every digit run, and the word takes it.
        {"a colon ends the digits", "3 0 0 5:a 0 0 5.4:b 0 0 5e1:c 7 8",
         "3 | 0 0 5 :a | 0 0 5.4 :b | 0 0 50 :c | 7 8"},
        {"point alone", "0 . 5", "0 | 0 0"},
        {"blank after a sign", "0 - 1 5", "0 | 0 0"},
        {"letter first", "0 x1 5", "0 | 0 0"},
        {"no infinity word", "0 inf 5", "0 | 0 0"},
        {"no hexadecimal", "0 0x1p3 5", "0 | 0 0"},
        // A sign right after a real begins the next field; a long mantissa
        // there takes another way of reading, which must not start at the
        // digit before the sign.
        {"sign right after a real", "0 1+12345678901234567890e 7", "0 | 1 0"},
    };
    // clang-format on
    for (const Case& c : cases) expectModelEitherWay(c);
}

TEST(ReadCrystal, RealsRoundToTheNearestFloat) {
    const std::string subnormalMidpoint =
        "2.101947696487225606385594374934874196920392912814773657635602425834686624028790902229957282543182373046875e-45";
    std::string belowSubnormalMidpoint = subnormalMidpoint;
    belowSubnormalMidpoint.replace(belowSubnormalMidpoint.find("875e"), 4, "874e");
    // clang-format off
    const Case cases[] = {
        {"nearest float", "0 5.43 7.2", "0 | 5.43 7.2"},
        {"tie goes to even", "0 1.000000059604644775390625 1.000000059604644775390626", "0 | 1 1.0000001"},
        {"subnormal tie goes to even", "0 " + subnormalMidpoint + " " + belowSubnormalMidpoint, "0 | 3e-45 1e-45"},
        {"a far digit decides a tie",
         "0 1.000000059604644775390625" + std::string(300, '0') + "1 7", "0 | 1.0000001 7"},
        {"many leading and trailing zeros",
         "0 " + std::string(500, '0') + "1." + std::string(500, '0') + " 0." + std::string(300, '0') + "25e302",
         "0 | 1 25"},
        // 16 digits a hair from a midpoint: a double's rounding may cross it.
        {"close to a midpoint", "0 2.441687889731423E-29 9.484226062027591e-29", "0 | 2.441688e-29 9.484226e-29"},
        {"a tie in 19 digits, and a 20th above it", "0 256.0000152587890625 256.0000152587890626",
         "0 | 256 256.00003"},
        {"integers beside the last exact one", "0 16777217 16777219", "0 | 16777216 16777220"},
        // 2^64 + 5, whose digits taken into a 64-bit integer wrap around to 5.
        {"digits beyond 64 bits", "0 18446744073709551621 -18446744073709551621.5", "0 | 1.8446744e+19 -1.8446744e+19"},
        {"ten to the tenth either way", "0 0.0000000001 1e10", "0 | 1e-10 1e+10"},
        {"largest float", "0 3.40282346e38 -3.4028235e38", "0 | 3.4028235e+38 -3.4028235e+38"},
        {"too small for a normal float", "0 1e-45 -1e-39", "0 | 1e-45 -1e-39"},
        {"rounds to zero", "0 1e-46 -7e-46", "0 | 0 -0"},
        {"far below", "0 1e-99999999999999999999 -1e-400", "0 | 0 -0"},
    };
    // clang-format on
    for (const Case& c : cases) expectModelEitherWay(c);

    // However many digits a number has, zeros after a tie leave it a tie, and
    // a single 1 after them lifts it: 1000005.03125 lies halfway between the
    // floats 1000005 (even) and 1000005.0625. Every length up to a thousand
    // digits is tried, both ways, so that the deciding digit falls on both
    // sides of any limit on the digits a reader keeps.
    const std::string tie = "1000005.03125";
    for (std::size_t zeros = 0; zeros <= 1000; ++zeros) {
        const std::string padded = tie + std::string(zeros, '0');
        const std::string bytes = "0 " + padded + " " + padded + "1";
        const std::string whole = describe(bytes);
        const std::string byByte = describe(bytes, 1);
        if (whole != "0 | 1000005 1000005.06" || byByte != whole) {
            ADD_FAILURE() << "the tie followed by " << zeros << " zeros, then by a 1, reads as " << whole
                          << " whole and as " << byByte << " one byte at a time";
            break;
        }
    }
}

// Every length of an integer part and of a fraction around the lengths at
// which the reader changes its way of taking digits (seven digits after the
// point, eight, sixteen, 18 digits in all, 2^24 as one integer), each
// followed by another field or by the end of the data, against strtof.
TEST(ReadCrystal, RealsOfEveryDigitLength) {
    const std::string digits = "9876543210987654321098765432109876543210";
    for (std::size_t whole = 0; whole <= 20; ++whole) {
        for (std::size_t fraction = 0; fraction <= 20; ++fraction) {
            for (const char* sign : {"", "-", "+"}) {
                if (whole == 0 && fraction == 0) continue;
                const std::string number = sign + digits.substr(0, whole) + "." + digits.substr(whole, fraction);
                const std::string value = shortest(std::strtof(number.c_str(), nullptr));
                // Followed by another field, and at the end of the data.
                const std::pair<std::string, std::string> cases[] = {
                    {"0 " + number + " 7", "0 | " + value + " 7"},
                    {"0 7 " + number, "0 | 7 " + value},
                };
                for (const auto& [bytes, model] : cases) {
                    EXPECT_EQ(describe(bytes), model) << bytes;
                    EXPECT_EQ(describe(bytes, 1), model) << bytes << ", one byte at a time";
                }
            }
        }
    }
}

TEST(ReadCrystal, RealsBeyondTheFloatRangeFailLikeBadText) {
    const Case cases[] = {
        {"above the largest float", "0 3.40282357e38 5", "0 | 0 0"},
        {"far above", "0 -1e39 5", "0 | 0 0"},
        {"huge exponent", "0 1e99999999999999999999 5", "0 | 0 0"},
        {"many digits", "0 1" + std::string(40, '0') + " 5", "0 | 0 0"},
        {"stops the atoms too", "1 1e40 2 3 Si 4 5", "1 | 0 0 0 | 0 0"},
    };
    for (const Case& c : cases) expectModelEitherWay(c);
}

TEST(ReadCrystal, EmptyDataLeavesEveryFieldZero) {
    EXPECT_EQ(describe(""), "0 | 0 0");
    EXPECT_EQ(describe(" \r\n\t\v\f "), "0 | 0 0");
}

TEST(ReadCrystal, CountAboveTheTableIsRefused) {
    for (const char* bytes : {"5001", "+5001 0 0 0 Si", "2147483648", "99999999999999999999999999 1 2"}) {
        const Reading reading = read(bytes);
        EXPECT_EQ(reading.status, CrystalFileStatus::TooManyAtoms) << bytes;
        EXPECT_EQ(reading.crystal->atomCount, 0) << bytes;
    }
    std::string full = "5000\n";
    for (int j = 0; j < 5000; ++j) full += std::to_string(j) + " 1 -2 Si\n";
    full += "3 4\n";
    const Reading reading = read(full);
    ASSERT_EQ(reading.status, CrystalFileStatus::Read);
    EXPECT_EQ(reading.crystal->atomCount, 5000);
    EXPECT_EQ(reading.crystal->atoms[4999].x, 4999.0f);
    EXPECT_EQ(reading.crystal->translatez, 4.0f);
}

TEST(ReadCrystal, StartsFromZeroWhateverTheModelHeld) {
    // The data ends inside the second atom of two.
    StringSource source("2 5 6 7 Si 8");
    auto crystal = std::make_unique<Crystal>();
    crystal->translatex = 9.0f;
    crystal->translatez = 9.0f;
    crystal->atoms[0].symbol[0] = 'Q';
    crystal->atoms[1] = Atom{1.0f, 2.0f, 3.0f, "Ho"};
    readCrystal(source, *crystal);
    EXPECT_EQ(describe(*crystal), "2 | 5 6 7 Si | 8 0 0 | 0 0");
}

TEST(ReadCrystal, WordOfAnyLengthIsReadWholeAndDropped) {
    const std::string word(3 * 1000 * 1000 + 7, 'A');
    EXPECT_EQ(describe("1 0 0 0 " + word + " 1 2", 4096), "1 | 0 0 0 AA | 1 2");
    const std::string digits = "1." + std::string(200000, '0') + "1";
    EXPECT_EQ(describe("0 " + digits + " 2", 4096), "0 | 1 2");
}

// Cut the example after every byte: no prefix depends on how the source hands
// out its bytes, and a field cut short by the end still gets what it holds.
TEST(ReadCrystal, EveryPrefixReadsToADefinedModel) {
    const std::string full = "2\r\n0 0 0 Si\r\n1.5 1.5 -2.75 Ho\r\n5.43 7.2\r\n";
    for (std::size_t length = 0; length <= full.size(); ++length) {
        const std::string prefix = full.substr(0, length);
        const std::string expected = describe(prefix);
        for (std::size_t piece : {1, 2, 3, 7}) {
            EXPECT_EQ(describe(prefix, piece), expected) << "prefix of " << length << ", pieces of " << piece;
        }
    }
    EXPECT_EQ(describe(full.substr(0, 13)), "2 | 0 0 0 Si | 0 0 0 | 0 0");
    EXPECT_EQ(describe(full.substr(0, 10)), "2 | 0 0 0 S | 0 0 0 | 0 0");
    EXPECT_EQ(describe(full.substr(0, 37)), "2 | 0 0 0 Si | 1.5 1.5 -2.75 Ho | 5.43 7");
}

TEST(ReadCrystal, ByteOrderMarkSaysHowTheTextIsStored) {
    // clang-format off
    const Case cases[] = {
        {"UTF-8 mark", "\xEF\xBB\xBF" + Example, ExampleModel},
        {"UTF-16, low byte first", utf16File(widened(Example), true), ExampleModel},
        {"UTF-16, high byte first", utf16File(widened(Example), false), ExampleModel},
        {"symbols beyond ASCII become UTF-8, low byte first", utf16File(BeyondAscii, true), BeyondAsciiModel},
        {"symbols beyond ASCII become UTF-8, high byte first", utf16File(BeyondAscii, false), BeyondAsciiModel},
        // A lone low surrogate is no partner of the unit before it.
        {"lone low surrogate after a symbol", utf16File(u"1 0 0 0 Si\xdc00 5 7", true), "1 | 0 0 0 Si | 5 7"},
        // Longer than the source's buffer: what is held moves to its start.
        {"UTF-16 longer than a buffer", utf16File(widened(LongExample), true), ExampleModel},
        {"a unit of 0 is the byte 0", utf16File(std::u16string(u"1 0 0 0 S\0i 5 7", 15), false), "1 | 0 0 0 S | 5 7"},
        // A mark anywhere else is data like any other bytes.
        {"UTF-8 mark after a blank", " \xEF\xBB\xBF" "0 5 7", "0 | 0 0"},
        {"UTF-8 mark inside a word", "1 0 0 0 \xEF\xBB\xBF" "Si 5 7", "1 | 0 0 0 \xEF\xBB | 5 7"},
        {"second mark after a UTF-8 one", "\xEF\xBB\xBF\xEF\xBB\xBF" "0 5 7", "0 | 0 0"},
        {"second mark in UTF-16 text", utf16File(u"\ufeff" "0 5 7", true), "0 | 0 0"},
        {"the start of a mark is no mark", "\xEF\xBB" "0 5 7", "0 | 0 0"},
        {"FF FF is no mark", "\xFF\xFF" "0 5 7", "0 | 0 0"},
        // A unit cut in two: its first byte is dropped and the data ends.
        {"UTF-16 cut inside a unit", utf16File(u"0 5 78", true).substr(0, 13), "0 | 5 7"},
        {"UTF-16 cut after a lone first byte", utf16File(u"0 5 7", false) + "9", "0 | 5 7"},
    };
    // clang-format on
    for (const Case& c : cases) {
        for (std::size_t piece : {1, 2, 3, 1 << 20}) {
            EXPECT_EQ(describe(c.bytes, piece), c.model) << c.name << ", pieces of " << piece;
        }
    }
}

// Every prefix of a marked file reads as the same prefix of the unmarked
// text (UTF-16 text as its whole units), whatever the pieces.
TEST(ReadCrystal, EveryPrefixOfAMarkedFileReadsAsItsText) {
    struct File {
        const char* name;
        std::string bytes;
        std::size_t markSize;
        std::size_t bytesPerByte;
    };
    const File files[] = {
        {"UTF-8 mark", "\xEF\xBB\xBF" + Example, 3, 1},
        {"UTF-16, low byte first", utf16File(widened(Example), true), 2, 2},
        {"UTF-16, high byte first", utf16File(widened(Example), false), 2, 2},
    };
    for (const File& file : files) {
        // Cut inside the mark, the bytes are data: no count.
        for (std::size_t length = 0; length <= file.bytes.size(); ++length) {
            const std::size_t textLength = length < file.markSize ? 0 : (length - file.markSize) / file.bytesPerByte;
            const std::string expected = describe(Example.substr(0, textLength));
            for (std::size_t piece : {1, 2, 3, 7}) {
                EXPECT_EQ(describe(file.bytes.substr(0, length), piece), expected)
                    << file.name << ", prefix of " << length << ", pieces of " << piece;
            }
        }
    }
}

// A read error is not the end of the data: wherever it falls, in the middle
// of a number or a word, or after the last field got its value while the
// reader still looked for its end, the whole read fails. Only bytes that the
// reader never needs cannot fail it.
TEST(ReadCrystal, ReadErrorFailsTheWholeRead) {
    struct File {
        const char* name;
        std::string bytes;
        std::size_t needed;  // bytes the reader takes: up to the one after the last period
    };
    const std::string crlf = "2\r\n0 0 0 Si\r\n1.5 1.5 -2.75 Ho\r\n5.43 7.2\r\n";
    const std::string bare = "2 0 0 0 Si 1.5 1.5 -2.75 Ho 5.43 7.2";
    const File files[] = {
        {"line ends", crlf, crlf.size() - 1},
        {"text after the periods", crlf + "ignored", crlf.size() - 1},
        {"no final line end", bare, bare.size() + 1},
        {"UTF-8 mark", "\xEF\xBB\xBF" + crlf, 3 + crlf.size() - 1},
        {"UTF-16", utf16File(widened(crlf), true), 2 + 2 * (crlf.size() - 1)},
        {"UTF-16 without a final line end", utf16File(widened(bare), false), 2 + 2 * bare.size() + 1},
    };
    for (const File& file : files) {
        const std::string clean = describe(file.bytes);
        for (std::size_t failAfter = 0; failAfter <= file.bytes.size(); ++failAfter) {
            for (std::size_t piece : {1, 3, 1 << 20}) {
                const Reading reading = read(file.bytes, piece, failAfter);
                if (failAfter < file.needed) {
                    EXPECT_EQ(reading.status, CrystalFileStatus::ReadFailed)
                        << file.name << ", failing after " << failAfter << " bytes, pieces of " << piece;
                } else {
                    EXPECT_EQ(reading.status, CrystalFileStatus::Read) << file.name << ", " << failAfter;
                    EXPECT_EQ(describe(*reading.crystal), clean) << file.name << ", " << failAfter;
                }
            }
        }
    }
    // The count 5001 cut off by an error may be the start of a larger one or
    // of a good one; it is neither.
    EXPECT_EQ(read("5001 0 0 0 Si 1 2", 1 << 20, 3).status, CrystalFileStatus::ReadFailed);
    EXPECT_EQ(read("5001 0 0 0 Si 1 2", 1 << 20, 4).status, CrystalFileStatus::ReadFailed);
    EXPECT_EQ(read("5001 0 0 0 Si 1 2", 1 << 20, 5).status, CrystalFileStatus::TooManyAtoms);
}

}  // namespace
}  // namespace tilegrid
