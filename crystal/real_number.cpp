#include "crystal/real_number.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

namespace tilegrid {
namespace {

// Appends one decimal digit to a magnitude that stops growing at `limit`.
std::int64_t addDigit(std::int64_t magnitude, char digit, std::int64_t limit) {
    if (magnitude >= limit) return limit;
    return magnitude * 10 + (digit - '0');
}

constexpr float PowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

bool isDigit(char byte) { return static_cast<unsigned char>(byte - '0') <= 9; }

// Eight bytes as one word, the first in the lowest byte, on every processor:
// one load, and on a big-endian one a byte swap.
std::uint64_t eightBytesAt(const char* at) {
    std::uint64_t word = 0;
    std::memcpy(&word, at, sizeof word);
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) word = __builtin_bswap64(word);
    return word;
}

// The bytes of `bytes`, each a byte of the text XORed with '0', that are
// no digit, as the top bit of each: the digits, and they alone, are then the
// bytes from 0 to 9; adding 0x76 sets the top bit of a byte from 10 up, which
// a byte from 0x80 up has already. A byte may carry into the next one only
// where it is itself no digit, so the word's lowest byte that is no digit
// always shows; those after it may show wrongly.
std::uint64_t nonDigitsOf(std::uint64_t bytes) { return ((bytes + 0x7676767676767676) | bytes) & 0x8080808080808080; }

// The count of digits that open the eight bytes whose non-digits are
// `nonDigits`, which is not zero: its lowest bit set is bit 8n + 7.
unsigned leadingDigits(std::uint64_t nonDigits) { return static_cast<unsigned>(__builtin_ctzll(nonDigits)) >> 3; }

// The value of eight digits, one a byte (0 to 9, not ASCII), the first the
// most significant and in the lowest byte: pairs of digits, then pairs of
// pairs, then the two halves, each step one multiplication on all lanes at
// once.
std::uint32_t valueOfDigitBytes(std::uint64_t word) {
    word = word * 10 + (word >> 8);  // each 16-bit lane's low byte: two digits
    constexpr std::uint64_t Lanes = 0x000000ff000000ff;
    word = ((word & Lanes) * (100 + (std::uint64_t{1'000'000} << 32)) +
            ((word >> 16) & Lanes) * (1 + (std::uint64_t{10'000} << 32))) >>
           32;
    return static_cast<std::uint32_t>(word);
}

constexpr std::uint64_t WholePowersOfTen[] = {1, 10, 100, 1'000, 10'000, 100'000, 1'000'000, 10'000'000};

// The integer of `digits` followed by the n digits that open `bytes` (as for
// nonDigitsOf, with `nonDigits` not zero), up to the first that is none,
// with no branch. `lead`, a digit or 0, goes in front of those n digits,
// where it stands for `digits` of one digit and saves the multiplication:
// shifted a byte up, with `lead` in the byte below them, and then by
// 64 - 8(n + 1) = 63 - (8n + 7) to the word's top, with zeros below, they
// are eight digits with leading zeros.
std::uint64_t withLeadingDigits(std::uint64_t digits, std::uint64_t bytes, std::uint64_t nonDigits, unsigned lead = 0) {
    return digits * WholePowersOfTen[leadingDigits(nonDigits)] +
           valueOfDigitBytes((bytes << 8 | lead) << (63 - __builtin_ctzll(nonDigits)));
}

// 10^-44 to 10^44, each the double nearest to it (a decimal literal is
// rounded to the nearest double); up to 10^22 they are the powers exactly.
constexpr double DoublePowersOfTen[] = {
    1e-44, 1e-43, 1e-42, 1e-41, 1e-40, 1e-39, 1e-38, 1e-37, 1e-36, 1e-35, 1e-34, 1e-33, 1e-32, 1e-31, 1e-30,
    1e-29, 1e-28, 1e-27, 1e-26, 1e-25, 1e-24, 1e-23, 1e-22, 1e-21, 1e-20, 1e-19, 1e-18, 1e-17, 1e-16, 1e-15,
    1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9,  1e-8,  1e-7,  1e-6,  1e-5,  1e-4,  1e-3,  1e-2,  1e-1,  1e0,
    1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,   1e8,   1e9,   1e10,  1e11,  1e12,  1e13,  1e14,  1e15,
    1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  1e23,  1e24,  1e25,  1e26,  1e27,  1e28,  1e29,  1e30,
    1e31,  1e32,  1e33,  1e34,  1e35,  1e36,  1e37,  1e38,  1e39,  1e40,  1e41,  1e42,  1e43,  1e44};

// The most digits of a mantissa that the code below takes into one integer:
// 10^18 < 2^63, so that it never wraps around and its signed conversion to
// double, which is one instruction, takes it.
constexpr int MostDigits = 18;

// The nearest float to digits * 10^scale, for digits of at most MostDigits
// and |scale| <= 44, when a double approximation settles it.
//
// Why the approximation settles it. approx = digits * 10^scale is worked
// out with three roundings to double: the integer's, the power of ten's
// (none up to 10^22) and the product's, each off by at most u = 2^-53 of
// its result, so approx is within (1 + u)^3 - 1 < 3.01u of the number,
// relative to it. With approx in [2^E, 2^(E+1)), whose doubles lie 2^(E-52)
// apart, that is less than 3.01 * 2^-53 * 2^(E+1) = 3.01 such steps (the
// number may lie just beyond 2^(E+1), no further). A normal float keeps the
// top 24 of a double's 53 significant bits; the midpoints between the
// floats of approx's binade are the doubles whose 29 dropped bits are 2^28
// exactly. Where approx's dropped bits differ from 2^28 by more than 4
// steps, no midpoint of that binade lies between approx and the number, nor
// does one of the binades beside it, whose midpoints lie 2^27 steps and
// more from the binade's ends: both round to the same float. Near a
// midpoint, where a tie may decide, it returns false and the library's
// exact conversion decides. Only normal floats below the largest are taken.
// One multiplication by a tabled power, where a division by an exact one
// would save a rounding, keeps a long division off the path of every
// long number; the bound above already allows for the rounding.
//
// Only where double arithmetic is carried out in double: a wider format
// (x87) would round twice, which the bound above does not allow for.
[[gnu::always_inline]] inline bool nearestByDouble(std::uint64_t digits, int scale, float& nearest) {
    if constexpr (FLT_EVAL_METHOD != 0 && FLT_EVAL_METHOD != 1) return false;
    if (static_cast<unsigned>(scale + 44) > 88) return false;
    const double approx = static_cast<double>(static_cast<std::int64_t>(digits)) * DoublePowersOfTen[scale + 44];
    if (!(approx >= 0x1p-126 && approx < static_cast<double>(FLT_MAX))) return false;
    std::uint64_t bits = 0;
    std::memcpy(&bits, &approx, sizeof bits);
    constexpr std::uint64_t Half = std::uint64_t{1} << 28;
    if ((bits & (2 * Half - 1)) - (Half - 4) <= 8) return false;
    nearest = static_cast<float>(approx);
    return true;
}

[[gnu::noinline]] std::size_t readRealByLibrary(const char* const begin, const char* const end, float& value) {
    // std::from_chars reads the longest [-]mantissa([eE][+-]digit+)? that
    // starts its text, as the grammar does, rounds correctly and knows no
    // locale. Beyond the grammar it takes a leading minus only, not a plus,
    // and the words for infinity and NaN, which begin with a letter; and
    // where an "e" has no digits after it, it leaves the "e" unread, where
    // the grammar fails the field.
    const char* const number = begin != end && *begin == '+' ? begin + 1 : begin;
    const char* const first = number == begin && number != end && *number == '-' ? number + 1 : number;
    if (first == end || !((*first >= '0' && *first <= '9') || *first == '.')) return 0;
    float result = 0.0f;
    const std::from_chars_result parsed = std::from_chars(number, end, result);
    // The byte after the number must be at hand, to show that it ends there.
    if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr == 'e' || *parsed.ptr == 'E') {
        return 0;
    }
    value = result;
    return static_cast<std::size_t>(parsed.ptr - begin);
}

// The nearest float to digits * 10^scale where one float operation gives it.
//
// Both the integer, at most 2^24, and the power of ten, at most 10^10 =
// 2^10 * 5^10 with 5^10 < 2^24, are floats exactly, so one float
// multiplication or division, which rounds its exact result to the nearest
// float with ties to even, gives the nearest float to the number. That holds
// also where the arithmetic is carried out in a wider format and rounded to
// float afterwards (x87): rounding twice is harmless for a single operation
// on floats once the wider format has at least 2 * 24 + 2 bits of mantissa,
// and both double's 53 and x87's 64 do.
[[gnu::always_inline]] inline bool nearestBySingleOperation(std::uint64_t digits, int scale, float& nearest) {
    if (digits > (std::uint64_t{1} << 24) || static_cast<unsigned>(scale + 10) > 20) return false;
    const float whole = static_cast<float>(digits);
    nearest = scale < 0 ? whole / PowersOfTen[-scale] : whole * PowersOfTen[scale];
    return true;
}

// The bytes that may follow a number whose mantissa the common case below
// has read, for it to settle the number: not a digit, nor an exponent's
// letter, nor the NUL that may be the end of the text (settleReal tells that
// from a NUL of the text itself).
struct ByteTable {
    bool byte[256];
};

constexpr ByteTable makeNumberEnds() {
    ByteTable table{};
    for (int c = 1; c < 256; ++c) table.byte[c] = !(c >= '0' && c <= '9') && c != 'e' && c != 'E';
    return table;
}

constexpr ByteTable EndsAMantissa = makeNumberEnds();

// Where a number begins, the bytes of its sign, 1 for "+" and "-", and the
// factor that gives the number from its magnitude: -1 after "-", else 1. A
// multiplication by it is exact, and gives -0 for a zero after "-".
struct SignTable {
    std::uint8_t width[256];
    float factor[256];
};

constexpr SignTable makeSigns() {
    SignTable table{};
    for (float& factor : table.factor) factor = 1.0f;
    table.width[static_cast<unsigned char>('+')] = 1;
    table.width[static_cast<unsigned char>('-')] = 1;
    table.factor[static_cast<unsigned char>('-')] = -1.0f;
    return table;
}

constexpr SignTable Signs = makeSigns();

float signOf(const char* begin) { return Signs.factor[static_cast<unsigned char>(*begin)]; }

const char* mantissaOf(const char* begin) { return begin + Signs.width[static_cast<unsigned char>(*begin)]; }

// Takes the run of digits from `at` into `digits`, a byte at a time (the NUL
// after the text ends it), and returns its end.
const char* takeDigits(const char* at, std::uint64_t& digits) {
    for (; isDigit(*at); ++at) digits = digits * 10 + static_cast<unsigned char>(*at - '0');
    return at;
}

// The end of a number from `at`, where its mantissa ended: digits *
// 10^scale, times 10 to the exponent that may follow. Its mantissa has at
// most MostDigits digits, and at least one.
[[gnu::always_inline]] inline std::size_t settleReal(const char* const begin, const char* const end, const char* at,
                                                     std::uint64_t digits, int scale, float& value) {
    if ((*at | 0x20) == 'e') {
        // An exponent of one to three digits, looked at a byte at a time:
        // the NULs after the text cover those that lie beyond it. A longer
        // one, and an "e" with no digit, are the library's to settle.
        const bool negativeExponent = at[1] == '-';
        const char* const digit = at + 1 + Signs.width[static_cast<unsigned char>(at[1])];
        const unsigned first = static_cast<unsigned char>(digit[0]) - unsigned{'0'};
        const unsigned second = static_cast<unsigned char>(digit[1]) - unsigned{'0'};
        const unsigned third = static_cast<unsigned char>(digit[2]) - unsigned{'0'};
        if (first > 9) return readRealByLibrary(begin, end, value);
        int exponent = static_cast<int>(first);
        at = digit + 1;
        if (second <= 9) {
            exponent = exponent * 10 + static_cast<int>(second);
            ++at;
            if (third <= 9) {
                exponent = exponent * 10 + static_cast<int>(third);
                ++at;
                if (isDigit(*at)) return readRealByLibrary(begin, end, value);
            }
        }
        scale += negativeExponent ? -exponent : exponent;
    }
    // The NUL after the text: more of the number may follow.
    if (at == end) return 0;
    float magnitude = 0.0f;
    if (!nearestBySingleOperation(digits, scale, magnitude) && !nearestByDouble(digits, scale, magnitude)) {
        return readRealByLibrary(begin, end, value);
    }
    value = magnitude * signOf(begin);
    return static_cast<std::size_t>(at - begin);
}

// A number whose fraction opens with eight digits, `firstEight` (as for
// nonDigitsOf), after the mantissa's `digits` before the point, at most
// eight of them: the next eight bytes are taken at once too, as far as they
// are digits, and any digits after those a byte at a time. Every byte looked
// at lies in the text or in the NULs after it, as a run of digits ends
// before the text does. Out of line, so that the common case keeps its
// values in registers that need no saving.
[[gnu::noinline]] std::size_t readLongFraction(std::string_view text, const char* const fraction, std::uint64_t digits,
                                               std::uint64_t firstEight, float& value) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    digits = digits * 100'000'000 + valueOfDigitBytes(firstEight);
    const char* at = fraction + 8;
    const std::uint64_t bytes = eightBytesAt(at) ^ 0x3030303030303030;
    if (const std::uint64_t nonDigits = nonDigitsOf(bytes)) {
        digits = withLeadingDigits(digits, bytes, nonDigits);
        at += leadingDigits(nonDigits);
    } else {
        digits = digits * 100'000'000 + valueOfDigitBytes(bytes);
        at = takeDigits(at + 8, digits);
    }
    // The bytes from the start hold the point and perhaps a sign besides
    // the digits, so MostDigits + 1 of them hold at most MostDigits digits.
    if (at - begin > MostDigits + 1) return readRealByLibrary(begin, end, value);
    return settleReal(begin, end, at, digits, static_cast<int>(fraction - at), value);
}

// A number whose fraction of fewer than eight digits ended at `at` where
// the common case does not settle it: an exponent follows, the text ends
// there, or its digits exceed 2^24. Out of line, as readLongFraction.
[[gnu::noinline]] std::size_t finishFraction(std::string_view text, const char* at, std::uint64_t digits,
                                             int fractionDigits, float& value) {
    const char* const begin = text.data();
    return settleReal(begin, begin + text.size(), at, digits, -fractionDigits, value);
}

// A number with no point among its first nine bytes that the common case
// does not settle, read again from the start: an integer part of nine digits
// or more, perhaps with a fraction; an exponent after the integer part; the
// text's end; or no digit at all. Out of line, as finishFraction.
[[gnu::noinline]] std::size_t finishReal(std::string_view text, const char* const mantissa, float& value) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* at = mantissa;
    std::uint64_t digits = 0;
    at = takeDigits(at, digits);
    int scale = 0;
    std::ptrdiff_t digitCount = at - mantissa;
    if (*at == '.') {
        const char* const fraction = ++at;
        at = takeDigits(at, digits);
        scale = static_cast<int>(fraction - at);
        digitCount -= scale;
    }
    if (digitCount == 0) return 0;
    if (digitCount > MostDigits) return readRealByLibrary(begin, end, value);
    return settleReal(begin, end, at, digits, scale, value);
}

// A fraction from `fraction`, after the point. The digits before the point
// are `whole`, or `lead` where there is only one: the other is then 0, which
// the compiler leaves out. One look at eight bytes counts the digits that
// open the fraction; fewer than eight are taken at once, `lead` with them,
// with no branch on their count: a processor could not foretell one where
// the count varies from one number to the next.
[[gnu::always_inline]] inline std::size_t readFraction(std::string_view text, const char* const fraction,
                                                       std::uint64_t whole, unsigned lead, float sign, float& value) {
    const std::uint64_t bytes = eightBytesAt(fraction) ^ 0x3030303030303030;
    const std::uint64_t nonDigits = nonDigitsOf(bytes);
    if (nonDigits == 0) return readLongFraction(text, fraction, whole + lead, bytes, value);
    const unsigned taken = leadingDigits(nonDigits);
    const char* const at = fraction + taken;
    const std::uint64_t digits = withLeadingDigits(whole, bytes, nonDigits, lead);
    if (!EndsAMantissa.byte[static_cast<unsigned char>(*at)] || digits > (std::uint64_t{1} << 24)) {
        return finishFraction(text, at, digits, static_cast<int>(taken), value);
    }
    const float magnitude = static_cast<float>(digits) / PowersOfTen[taken];
    value = magnitude * sign;
    return static_cast<std::size_t>(at - text.data());
}

// Every number that the common case below does not take: no digit or more
// than one before the point, or no point after the first digit. The digits
// before the point are taken a byte at a time, in a loop of a fixed bound
// that the compiler unrolls whole, which the NUL after the text ends, so that
// it need not watch the end; a fraction as in the common case. Out of line,
// so that the common case keeps its values in registers that need no saving.
[[gnu::noinline]] std::size_t readOtherReal(std::string_view text, const char* const mantissa, float sign,
                                            float& value) {
    unsigned digit = static_cast<unsigned char>(*mantissa) - unsigned{'0'};
    if (digit > 9) {
        // A point and a digit, or no number.
        if (*mantissa == '.' && isDigit(mantissa[1])) return readFraction(text, mantissa + 1, 0, 0, sign, value);
        return finishReal(text, mantissa, value);
    }
    std::uint64_t digits = digit;
    int taken = 1;
    for (; taken < 8 && (digit = static_cast<unsigned char>(mantissa[taken]) - unsigned{'0'}) <= 9; ++taken) {
        digits = digits * 10 + digit;
    }
    const char* const at = mantissa + taken;
    if (*at == '.') return readFraction(text, at + 1, digits, 0, sign, value);
    if (!EndsAMantissa.byte[static_cast<unsigned char>(*at)] || digits > (std::uint64_t{1} << 24)) {
        return finishReal(text, mantissa, value);
    }
    value = static_cast<float>(digits) * sign;
    return static_cast<std::size_t>(at - text.data());
}

}  // namespace

// The common case, settled with no call: one digit before the point, at most
// seven after it, no exponent, and at most 2^24 as one integer, so that one
// division gives the nearest float (see nearestBySingleOperation).
// Everything else goes on in readOtherReal (no digit or more than one before
// the point, or no point after the first digit), readLongFraction (eight
// digits after the point or more) or finishFraction (an exponent, or the
// text's end, after the fraction).
std::size_t readRealInPlace(std::string_view text, float& value) {
    const char* const begin = text.data();
    const char* const mantissa = mantissaOf(begin);
    const float sign = signOf(begin);
    const unsigned digit = static_cast<unsigned char>(*mantissa) - unsigned{'0'};
    if (digit <= 9 && mantissa[1] == '.') return readFraction(text, mantissa + 2, 0, digit, sign, value);
    return readOtherReal(text, mantissa, sign, value);
}

void RealNumber::addSignificantDigit(char digit) {
    if (digitCount_ < KeptDigits) {
        digits_[digitCount_++] = digit;
    } else if (digit != '0') {
        nonzeroDropped_ = true;
    }
}

void RealNumber::addIntegerDigit(char digit) {
    if (digitCount_ == 0 && digit == '0') return;  // a leading zero
    addSignificantDigit(digit);
    if (pointPosition_ < ExponentLimit) ++pointPosition_;
}

void RealNumber::addFractionDigit(char digit) {
    if (digitCount_ == 0 && digit == '0') {
        if (pointPosition_ > -ExponentLimit) --pointPosition_;
        return;
    }
    addSignificantDigit(digit);
}

void RealNumber::addExponentDigit(char digit) { exponent_ = addDigit(exponent_, digit, ExponentLimit); }

bool RealNumber::toFloat(float& value) const {
    const float zero = negative_ ? -0.0f : 0.0f;
    if (digitCount_ == 0) {
        value = zero;
        return true;
    }
    // The number is 0.d1d2... * 10^scale with d1 nonzero, so its magnitude
    // lies in [10^(scale-1), 10^scale).
    const std::int64_t scale = pointPosition_ + (exponentNegative_ ? -exponent_ : exponent_);
    if (scale > 39) return false;  // above 1e38: beyond the largest float
    if (scale < -46) {             // below 1e-47: under half the smallest subnormal
        value = zero;
        return true;
    }

    // "-0.<digits>[1]e<scale>", which std::from_chars rounds exactly.
    char text[KeptDigits + 16];
    char* end = text;
    if (negative_) *end++ = '-';
    *end++ = '0';
    *end++ = '.';
    std::memcpy(end, digits_, static_cast<std::size_t>(digitCount_));
    end += digitCount_;
    if (nonzeroDropped_) *end++ = '1';
    *end++ = 'e';
    end = std::to_chars(end, text + sizeof text, scale).ptr;

    float result = 0.0f;
    const std::from_chars_result parsed = std::from_chars(text, end, result);
    if (parsed.ec == std::errc::result_out_of_range) {
        // Reported both for a value that rounds to infinity and for one that
        // rounds to zero; the scale tells which.
        if (scale > 0) return false;
        value = zero;
        return true;
    }
    if (parsed.ec != std::errc() || parsed.ptr != end) return false;
    value = result;
    return true;
}

}  // namespace tilegrid
