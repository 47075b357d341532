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

// Every byte is from 0x30 to 0x39: its high half is 3, and still 3 after 6
// is added. (A byte whose sum carries into the next one is itself no digit.)
bool areEightDigits(std::uint64_t word) {
    constexpr std::uint64_t High = 0xf0f0f0f0f0f0f0f0;
    return ((word & High) | (((word + 0x0606060606060606) & High) >> 4)) == 0x3333333333333333;
}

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

std::uint32_t valueOfEightDigits(std::uint64_t word) { return valueOfDigitBytes(word - 0x3030303030303030); }

constexpr std::uint32_t IntegerPowersOfTen[] = {1,         10,         100,        1'000,      10'000,
                                                 100'000,   1'000'000,  10'000'000, 100'000'000};

// The run of digits that starts a word of eight bytes: its length, from 0
// to 8, and its value.
//
// XORed with '0', the digits, and they alone, are the bytes from 0 to 9. A
// byte of 10 or more gets its top bit set by adding 0x76 to its low seven
// bits (which carries into no other byte), or has it already. The lowest
// such byte ends the run; shifting the word left moves the run's bytes to
// the top and the rest out, and leaves zeros, harmless leading digits, in
// front of them.
struct DigitRun {
    int length;
    std::uint32_t value;
};

DigitRun leadingDigits(std::uint64_t word) {
    const std::uint64_t bytes = word ^ 0x3030303030303030;
    constexpr std::uint64_t TopBits = 0x8080808080808080;
    const std::uint64_t ends = (((bytes & ~TopBits) + 0x7676767676767676) | bytes) & TopBits;
    if ((ends & 0x80) != 0) return {0, 0};
    const int end = ends != 0 ? __builtin_ctzll(ends) : 71;  // 8 * length + 7
    return {end >> 3, valueOfDigitBytes(bytes << (71 - end))};  // a shift from 0 to 56
}

constexpr double DoublePowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                        1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// The nearest float to digits * 10^scale, for digits below 10^19 and
// |scale| <= 44, when a double approximation settles it.
//
// Why the approximation settles it. Powers of ten up to 10^22 are doubles
// exactly, so approx = digits * 10^scale is worked out with two or three
// roundings to double (the integer's, then one per power of ten), each off
// by at most u = 2^-53 of its result: approx is within (1 + u)^3 - 1 < 2^-51
// of the number, relative to it, and so within 2^-50 of approx. If approx
// lies farther than 2^-50 * approx from the midpoint between the float
// nearest to it and the float beyond it on its side, the number lies on the
// same side of that midpoint, and the nearest float to approx is the nearest
// float to the number. Near a midpoint, where a tie may decide, it returns
// false and the library's exact conversion decides. Only normal floats below
// the largest are taken, where the floats beside one are those of the next
// bit pattern up and down.
//
// Only where double arithmetic is carried out in double: a wider format
// (x87) would round twice, which the bound above does not allow for.
[[gnu::noinline]] bool nearestByDouble(std::uint64_t digits, int scale, float& nearest) {
    if constexpr (FLT_EVAL_METHOD != 0 && FLT_EVAL_METHOD != 1) return false;
    if (scale < -44 || scale > 44) return false;
    // Below 10^19 < 2^63: the signed conversion, which is one instruction.
    double approx = static_cast<double>(static_cast<std::int64_t>(digits));
    if (scale < -22) {
        approx /= DoublePowersOfTen[22];
        scale += 22;
    } else if (scale > 22) {
        approx *= DoublePowersOfTen[22];
        scale -= 22;
    }
    approx = scale < 0 ? approx / DoublePowersOfTen[-scale] : approx * DoublePowersOfTen[scale];
    if (!(approx >= 0x1p-126 && approx < static_cast<double>(FLT_MAX))) return false;
    const float candidate = static_cast<float>(approx);
    std::uint32_t bits = 0;
    std::memcpy(&bits, &candidate, sizeof bits);
    bits = approx > static_cast<double>(candidate) ? bits + 1 : bits - 1;
    float beyond = 0.0f;
    std::memcpy(&beyond, &bits, sizeof beyond);
    // Floats have 24 bits, their midpoints 25: exact in double.
    const double midpoint = (static_cast<double>(candidate) + static_cast<double>(beyond)) / 2;
    if (!(std::fabs(approx - midpoint) > approx * 0x1p-50)) return false;
    nearest = candidate;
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

// What a scan of the grammar found at the start of a text.
struct ScannedReal {
    enum class Form {
        Unsettled,  // no mantissa digit, or the text ends inside the number
        Long,       // more digits, or a longer exponent, than `digits` and `scale` hold
        Short,      // the number is digits * 10^scale, its sign aside
    };
    Form form = Form::Unsettled;
    bool negative = false;
    std::uint64_t digits = 0;  // the mantissa's digits as one integer
    int scale = 0;             // the power of ten that scales it to the number
    std::size_t length = 0;    // the number's bytes, for Short
};

// Kept in locals until it returns, so that the digit loops run in registers.
// The NUL after the text ends every run of digits, so the loops that look at
// one byte at a time need not also watch the end; the eight-byte steps do.
[[gnu::always_inline]] inline ScannedReal scanReal(const char* const begin, const char* const end) {
    using Form = ScannedReal::Form;
    const char* at = begin;
    const bool negative = *at == '-';
    if (*at == '+' || *at == '-') ++at;

    // Past 19 digits the integer overflows.
    const char* const mantissa = at;
    std::uint64_t digits = 0;
    for (; isDigit(*at); ++at) digits = digits * 10 + static_cast<unsigned>(*at - '0');
    std::ptrdiff_t digitCount = at - mantissa;
    int scale = 0;
    if (*at == '.') {
        // Long digit runs are fractions, mostly: they are taken eight at a
        // time, once a fourth digit shows that the run is no short one.
        const char* const fraction = ++at;
        while (end - at >= 8 && isDigit(at[3])) {
            const std::uint64_t word = eightBytesAt(at);
            if (!areEightDigits(word)) break;
            digits = digits * 100'000'000 + valueOfEightDigits(word);
            at += 8;
        }
        for (; isDigit(*at); ++at) digits = digits * 10 + static_cast<unsigned>(*at - '0');
        digitCount += at - fraction;
        scale = -static_cast<int>(at - fraction);
    }
    if (digitCount == 0 || at == end) return {Form::Unsettled};
    if (digitCount > 19) return {Form::Long};

    // An exponent of up to three digits; a longer one, or an "e" with no
    // digits, is Long.
    if (*at == 'e' || *at == 'E') {
        const char* digit = at + 1;
        const bool negativeExponent = *digit == '-';
        if (*digit == '+' || *digit == '-') ++digit;
        const char* const first = digit;
        int exponent = 0;
        for (; isDigit(*digit) && digit - first < 3; ++digit) exponent = exponent * 10 + (*digit - '0');
        if (digit == first || digit == end || isDigit(*digit)) return {Form::Long};
        scale += negativeExponent ? -exponent : exponent;
        at = digit;
    }
    return {Form::Short, negative, digits, scale, static_cast<std::size_t>(at - begin)};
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

// Every number that the common case below does not settle: scanned again in
// full, then converted by one float operation, through a double where that
// settles it, or else by the library. Out of line, so that the common case
// keeps its values in registers that need no saving.
[[gnu::noinline]] std::size_t readRealOtherwise(const char* const begin, const char* const end, float& value) {
    const ScannedReal real = scanReal(begin, end);
    switch (real.form) {
    case ScannedReal::Form::Unsettled:
        return 0;
    case ScannedReal::Form::Long:
        return readRealByLibrary(begin, end, value);
    case ScannedReal::Form::Short:
        break;
    }
    float magnitude = 0.0f;
    if (!nearestBySingleOperation(real.digits, real.scale, magnitude) &&
        !nearestByDouble(real.digits, real.scale, magnitude)) {
        return readRealByLibrary(begin, end, value);
    }
    value = real.negative ? -magnitude : magnitude;
    return real.length;
}

// The rest of a number whose mantissa starts as the common case's does, from
// `at`, where the common case stopped: the fraction's further digits, eight
// at a time, and the exponent; `digits` holds the mantissa's digits so far,
// from `fraction` on those after the point (`fraction` is null where there
// is no point). Whatever does not fit goes to the full scan.
[[gnu::noinline]] std::size_t finishReal(const char* const begin, const char* const end, const char* const fraction,
                                         const char* at, std::uint64_t digits, float& value) {
    const char* const mantissa = begin + (*begin == '+' || *begin == '-');
    if (fraction != nullptr) {
        // Eight bytes at a time, which the NULs after the text make safe to
        // load; past 19 digits the integer may wrap around, and the full
        // scan takes the number.
        for (int run = 8; run == 8 && at - mantissa <= 20;) {
            const DigitRun digitRun = leadingDigits(eightBytesAt(at));
            digits = digits * IntegerPowersOfTen[digitRun.length] + digitRun.value;
            at += digitRun.length;
            run = digitRun.length;
        }
    }
    // Digits, and a point if there is one.
    const std::ptrdiff_t digitCount = at - mantissa - (fraction != nullptr);
    if (digitCount == 0 || digitCount > 19 || at == end) return readRealOtherwise(begin, end, value);
    int scale = fraction != nullptr ? -static_cast<int>(at - fraction) : 0;
    if ((*at | 0x20) == 'e') {
        // An exponent of one to three digits, looked at four bytes at once:
        // the NULs after the text cover those that lie beyond it.
        const bool negativeExponent = at[1] == '-';
        const char* const digit = at + 1 + (at[1] == '+' || at[1] == '-');
        const unsigned first = static_cast<unsigned char>(digit[0] - '0');
        const unsigned second = static_cast<unsigned char>(digit[1] - '0');
        const unsigned third = static_cast<unsigned char>(digit[2] - '0');
        if (first > 9) return readRealOtherwise(begin, end, value);
        int exponent = static_cast<int>(first);
        at = digit + 1;
        if (second <= 9) {
            exponent = exponent * 10 + static_cast<int>(second);
            ++at;
            if (third <= 9) {
                exponent = exponent * 10 + static_cast<int>(third);
                ++at;
            }
        }
        if (at >= end || isDigit(*at)) return readRealOtherwise(begin, end, value);
        scale += negativeExponent ? -exponent : exponent;
    }
    float magnitude = 0.0f;
    if (!nearestBySingleOperation(digits, scale, magnitude) && !nearestByDouble(digits, scale, magnitude)) {
        return readRealOtherwise(begin, end, value);
    }
    value = *begin == '-' ? -magnitude : magnitude;
    return static_cast<std::size_t>(at - begin);
}

}  // namespace

// The common case, settled in one pass with no call: a mantissa of at most
// eight digits before the point and seven after it, with no exponent, whose
// digits as one integer are at most 2^24. One division gives its nearest
// float, by nearestBySingleOperation's reasoning: the integer is a float
// exactly, and so is 10^7. Both parts are taken a byte at a time, which for
// the usual few digits beats finding a run in a word (the NUL after the text
// ends every run); a longer fraction, an exponent, or digits above 2^24 go
// on in finishReal.
std::size_t readRealInPlace(std::string_view text, float& value) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* at = begin;
    const bool negative = *at == '-';
    if (*at == '+' || *at == '-') ++at;
    const char* const mantissa = at;
    std::uint64_t digits = 0;
    for (; isDigit(*at); ++at) digits = digits * 10 + static_cast<unsigned char>(*at - '0');
    if (at - mantissa > 8) return readRealOtherwise(begin, end, value);
    const char* fraction = nullptr;
    int fractionDigits = 0;
    if (*at == '.') {
        fraction = ++at;
        const char* const stop = fraction + 7;
        for (; isDigit(*at); ++at) {
            if (at == stop) return finishReal(begin, end, fraction, at, digits, value);
            digits = digits * 10 + static_cast<unsigned char>(*at - '0');
        }
        fractionDigits = static_cast<int>(at - fraction);
    }
    if (at == mantissa + (fraction != nullptr) || at == end || (*at | 0x20) == 'e' ||
        digits > (std::uint64_t{1} << 24)) {
        return finishReal(begin, end, fraction, at, digits, value);
    }
    const float magnitude = static_cast<float>(digits) / PowersOfTen[fractionDigits];
    value = negative ? -magnitude : magnitude;
    return static_cast<std::size_t>(at - begin);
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
