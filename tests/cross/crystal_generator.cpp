#include "tests/cross/crystal_generator.h"

#include <algorithm>
#include <cctype>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace tilegrid::testing {
namespace {

const std::vector<std::string> Separators = {" ", "\t", "\n", "\r\n", "\r", "\v", "\f"};
const std::vector<std::string> CommonSymbols = {"Si", "Ho", "O", "C", "Fe", "H", "Sil", "si", "14"};

std::string digits(Random& random, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>('0' + random.below(10));
    return text;
}

std::string sign(Random& random) {
    // clang-format off
    switch (random.below(4)) {
    case 0: return "-";
    case 1: return "+";
    default: return "";
    }
    // clang-format on
}

// "e", "E-" or "e+", say, and an exponent, sometimes with leading zeros.
std::string exponentPart(Random& random, int exponent) {
    std::string text = random.percent(50) ? "e" : "E";
    if (exponent < 0) {
        text += '-';
    } else if (random.percent(30)) {
        text += '+';
    }
    if (random.percent(10)) text += std::string(static_cast<std::size_t>(random.between(1, 3)), '0');
    return text + std::to_string(std::abs(exponent));
}

// Digits with a point somewhere among them, or at either end, or none.
std::string withPoint(Random& random, const std::string& mantissa) {
    if (random.percent(20)) return mantissa;
    const std::size_t at = static_cast<std::size_t>(random.below(static_cast<int>(mantissa.size()) + 1));
    return mantissa.substr(0, at) + "." + mantissa.substr(at);
}

// Any finite float, from its bits: every exponent, subnormals included.
float randomFloat(Random& random) {
    std::uint32_t bits = static_cast<std::uint32_t>(random.bits());
    if (((bits >> 23) & 0xff) == 0xff) bits &= ~(1u << 23);  // no infinity or NaN
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// All the digits of a double, trailing zeros dropped: "d.ddd...e-XX".
std::string exactScientific(double value) {
    char text[900];  // no double has more than 767 significant digits
    std::snprintf(text, sizeof text, "%.780e", value);
    std::string all = text;
    const std::size_t e = all.find('e');
    std::size_t last = all.find_last_not_of('0', e - 1);
    if (all[last] == '.') --last;
    return all.substr(0, last + 1) + all.substr(e);
}

std::string midpointNumber(Random& random) {
    float lower = std::fabs(randomFloat(random));
    if (random.percent(10)) lower = 0.0f;    // halfway to the smallest subnormal
    if (random.percent(5)) lower = FLT_MAX;  // halfway to 2^128, which overflows
    const MidpointTexts texts = floatMidpointTexts(lower);
    const std::string text = random.pick(std::vector<std::string>{texts.below, texts.exact, texts.above});
    return sign(random) + text;
}

// A float that nearly ties at six significant digits when written: seven
// digits ending in 5, at any scale.
std::string sixDigitTie(Random& random) {
    const std::string mantissa = std::to_string(random.between(1, 9)) + digits(random, 5) + "5";
    if (random.percent(50)) return sign(random) + withPoint(random, mantissa);
    return sign(random) + mantissa + exponentPart(random, random.between(-45, 32));
}

// A random float in nine significant digits, enough to read it back
// exactly: text as programs that write floats write it, at every exponent.
std::string floatText(Random& random) {
    char text[32];
    std::snprintf(text, sizeof text, random.percent(50) ? "%.9g" : "%.8e", static_cast<double>(randomFloat(random)));
    return text;
}

// Too large for a float, which ends the read, or too small for one, which
// reads as a zero.
std::string beyondFloatRange(Random& random) {
    // clang-format off
    static const std::vector<std::string> large = {
        "3.4028236e38", "340282356779733661637539395458142568448", "340282356779733661637539395458142568447",
        "1e39", "1e400", "1E99999999999999999999", "99999999999999999999999999999999999999999",
    };
    // clang-format on
    // clang-format off
    static const std::vector<std::string> small = {
        "1e-46", "7e-46", "7.006492321624085e-46", "1e-999999", "0.000000000000000000000000000000000000000000000001",
        "1e-99999999999999999999",
    };
    // clang-format on
    if (random.percent(30)) return sign(random) + random.pick(large);
    if (random.percent(30)) return sign(random) + random.pick(small);
    const int exponent = random.percent(50) ? random.between(39, 400) : -random.between(46, 400);
    return sign(random) + withPoint(random, digits(random, random.between(1, 12))) + exponentPart(random, exponent);
}

// Below the smallest normal float, down to the smallest subnormal.
std::string subnormalRange(Random& random) {
    if (random.percent(50)) {  // a subnormal float's exact value
        const std::uint32_t bits = static_cast<std::uint32_t>(random.bits()) & 0x807fffffu;
        float value;
        std::memcpy(&value, &bits, sizeof value);
        return exactScientific(static_cast<double>(value));
    }
    const std::string mantissa = std::to_string(random.between(1, 9)) + "." + digits(random, random.between(0, 12));
    return sign(random) + mantissa + exponentPart(random, -random.between(37, 46));
}

// From 20 digits to past the 128 that a reader needs to keep.
std::string longNumber(Random& random) {
    std::string mantissa = std::to_string(random.between(1, 9)) + digits(random, random.between(19, 160));
    if (random.percent(30)) mantissa = std::string(static_cast<std::size_t>(random.between(1, 60)), '0') + mantissa;
    std::string text = sign(random) + withPoint(random, mantissa);
    if (random.percent(40)) text += exponentPart(random, random.between(-200, 60));
    return text;
}

std::string zero(Random& random) {
    static const std::vector<std::string> zeros = {
        "0", "-0", "+0", "0.0", "-0.0", "-.0", "0.", "-0e10", "0E-999", "-000.000e+5", "0e99999999999999999999"};
    return random.pick(zeros);
}

std::string plainNumber(Random& random) {
    const std::string mantissa = digits(random, random.between(1, 4));
    std::string text = sign(random) + withPoint(random, mantissa);
    if (random.percent(25)) text += exponentPart(random, random.between(-12, 12));
    return text;
}

// Text where a number belongs that does not read as one, or only in part.
std::string malformedNumber(Random& random) {
    static const std::vector<std::string> texts = {"1e",    "1e+", "2.5E-", ".",   "-",   "+",     "abc", "1,5",
                                                   "0x1p3", "inf", "nan",   "--1", "+-2", "1.2.3", "e5",  "1.5f"};
    return random.pick(texts);
}

std::string numberOfAnyShape(Random& random, bool mayFail) {
    const int shape = random.below(mayFail ? 100 : 91);
    if (shape < 25) return plainNumber(random);
    if (shape < 37) return floatText(random);
    if (shape < 47)
        return sign(random) + withPoint(random, digits(random, random.between(1, 9))) +
               exponentPart(random, random.between(-50, 50));
    if (shape < 57) return subnormalRange(random);
    if (shape < 65) return longNumber(random);
    if (shape < 77) return midpointNumber(random);
    if (shape < 85) return sixDigitTie(random);
    if (shape < 91) return zero(random);
    if (shape < 97) return beyondFloatRange(random);
    return malformedNumber(random);
}

// A number of any shape; one that ends the read (too large for a float, or
// not a number at all) only when `mayFail` says so. The C library's reader
// rounds exactly, as the program must, so it tells which numbers overflow.
std::string randomNumber(Random& random, bool mayFail) {
    std::string text;
    do {
        text = numberOfAnyShape(random, mayFail);
    } while (!mayFail && std::isinf(std::strtof(text.c_str(), nullptr)));
    return text;
}

// One to eight bytes of any value but whitespace: control bytes, the zero
// byte and bytes above 127 included.
std::string randomWord(Random& random) {
    std::string word;
    const int length = random.between(1, 8);
    for (int i = 0; i < length; ++i) {
        char byte;
        do {
            byte = static_cast<char>(random.between(0, 255));
        } while (std::strchr(" \t\n\v\f\r", byte) != nullptr && byte != '\0');
        word += byte;
    }
    return word;
}

// The atom count: the number of atoms written, in a form that reads as it;
// in a rough file also one that does not match them or does not read.
std::string randomCount(Random& random, bool rough, int& atoms) {
    atoms = random.between(0, 50);
    if (random.percent(80)) return std::to_string(atoms);
    if (!rough) return "+" + std::string(static_cast<std::size_t>(random.between(0, 3)), '0') + std::to_string(atoms);
    const int shape = random.below(100);
    if (shape < 20) return "-" + std::to_string(random.between(0, 5));
    if (shape < 40) return std::to_string(atoms) + ".0";  // the ".0" is the first x
    if (shape < 55) return random.pick(std::vector<std::string>{"5000", "5001", "4999", "99999999999999999999"});
    if (shape < 85) return std::to_string(atoms + random.between(1, 3));  // more atoms than written
    return random.pick(std::vector<std::string>{"x", "", "-", "0x10"});
}

// The whitespace between two fields: mixed, and in a rough file sometimes
// none at all, so that fields are glued wherever the grammar ends one.
std::string separator(Random& random, bool rough) {
    if (rough && random.percent(4)) return "";
    std::string text;
    for (int n = random.between(1, random.percent(90) ? 1 : 4); n > 0; --n) text += random.pick(Separators);
    return text;
}

// A symbol can follow a number with no whitespace between them, and still
// be read as that number and that symbol, when its first byte cannot
// continue the number.
bool gluesSafely(const std::string& symbol) {
    const char first = symbol[0];
    return std::isalpha(static_cast<unsigned char>(first)) && first != 'e' && first != 'E';
}

// Most files are well formed but for their numbers, so that every field is
// read; a rough one also holds what ends the read early or shifts the fields
// (text where a number belongs, numbers too large for a float, counts that
// do not match the atoms, fields glued together). Any file may be cut short.
std::string randomCrystal(Random& random) {
    const bool rough = random.percent(30);
    int atoms = 0;
    std::string text = random.percent(10) ? random.pick(Separators) : "";
    text += randomCount(random, rough, atoms);
    const bool lineEnds = random.percent(70);  // one atom a line, or any whitespace
    const std::string lineEnd = random.percent(50) ? "\r\n" : "\n";
    const int written = rough && random.percent(20) ? std::max(0, atoms + random.between(-3, 3)) : atoms;
    const auto number = [&] { return randomNumber(random, rough && random.percent(30)); };
    for (int j = 0; j < written; ++j) {
        text += lineEnds ? lineEnd : separator(random, rough);
        text += number() + separator(random, rough) + number() + separator(random, rough) + number();
        const std::string symbol = random.percent(80) ? random.pick(CommonSymbols) : randomWord(random);
        const bool glued = random.percent(15) && (rough || gluesSafely(symbol));
        text += (glued ? "" : separator(random, rough)) + symbol;
    }
    text += lineEnds ? lineEnd : separator(random, rough);
    // The last field may end the read in any file: nothing is lost after it.
    text += number() + separator(random, rough) + randomNumber(random, random.percent(15));
    if (random.percent(70)) text += lineEnd;
    if (random.percent(10)) text += randomWord(random) + lineEnd;  // ignored after the periods
    if (random.percent(15)) text.resize(static_cast<std::size_t>(random.below(static_cast<int>(text.size()) + 1)));
    return text;
}

std::vector<std::string> randomRepeatWords(Random& random) {
    const int shape = random.below(100);
    if (shape < 80) return {std::to_string(random.between(0, 3)), std::to_string(random.between(0, 3))};
    if (shape < 90) return {};
    if (shape < 95) return {"00" + std::to_string(random.between(0, 2)), "0"};
    return random.pick(std::vector<std::vector<std::string>>{{"-1", "2"}, {"2147483648", "1"}, {"1x", "1"}, {"1"}});
}

}  // namespace

Random::Random(std::uint64_t seed, std::uint64_t index) {
    std::seed_seq sequence{static_cast<std::uint32_t>(seed), static_cast<std::uint32_t>(seed >> 32),
                           static_cast<std::uint32_t>(index), static_cast<std::uint32_t>(index >> 32)};
    engine_.seed(sequence);
}

MidpointTexts floatMidpointTexts(float lower) {
    const double upper = lower == FLT_MAX ? std::ldexp(1.0, 128) : static_cast<double>(std::nextafter(lower, INFINITY));
    // Two adjacent floats differ in their last of 24 bits, so their midpoint
    // needs 25 and is exact in a double.
    const double midpoint = (static_cast<double>(lower) + upper) / 2;
    const std::string exact = exactScientific(midpoint);
    // The last digit of the exact text is not 0: one less there, followed by
    // nines, is a little below; a 1 far beyond it is a little above.
    const std::size_t e = exact.find('e');
    std::string below = exact.substr(0, e);
    below.back() = static_cast<char>(below.back() - 1);
    if (below.find('.') == std::string::npos) below += '.';
    below += "99999999" + exact.substr(e);
    std::string above = exact.substr(0, e);
    if (above.find('.') == std::string::npos) above += '.';
    above += "0000000001" + exact.substr(e);
    return {below, exact, above};
}

CrystalCase randomCrystalCase(std::uint64_t seed, std::uint64_t index, const std::string& crystalName) {
    Random random(seed, index);
    CrystalCase result;
    result.crystal = randomCrystal(random);
    result.words.push_back(crystalName);
    for (std::string& word : randomRepeatWords(random)) result.words.push_back(word);
    return result;
}

}  // namespace tilegrid::testing
