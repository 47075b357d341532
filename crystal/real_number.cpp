#include "crystal/real_number.h"

#include <charconv>
#include <cstring>

namespace tilegrid {
namespace {

// Appends one decimal digit to a magnitude that stops growing at `limit`.
std::int64_t addDigit(std::int64_t magnitude, char digit, std::int64_t limit) {
    if (magnitude >= limit) return limit;
    return magnitude * 10 + (digit - '0');
}

constexpr float PowersOfTen[] = {1e0f, 1e1f, 1e2f, 1e3f, 1e4f, 1e5f, 1e6f, 1e7f, 1e8f, 1e9f, 1e10f};

bool isDigit(char byte) { return byte >= '0' && byte <= '9'; }

std::size_t readRealByLibrary(const char* const begin, const char* const end, float& value) {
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
    if (parsed.ec != std::errc() || parsed.ptr == end || *parsed.ptr == 'e' || *parsed.ptr == 'E') return 0;
    value = result;
    return static_cast<std::size_t>(parsed.ptr - begin);
}

}  // namespace

std::size_t readRealInPlace(std::string_view text, float& value) {
    const char* const begin = text.data();
    const char* const end = begin + text.size();
    const char* at = begin;
    const bool negative = at != end && *at == '-';
    if (at != end && (*at == '+' || *at == '-')) ++at;

    // The mantissa's digits as one integer, and the power of ten that
    // scales it.
    const char* const mantissa = at;
    std::uint64_t digits = 0;
    for (; at != end && isDigit(*at); ++at) digits = digits * 10 + static_cast<unsigned>(*at - '0');
    std::ptrdiff_t digitCount = at - mantissa;
    int scale = 0;
    if (at != end && *at == '.') {
        const char* const fraction = ++at;
        for (; at != end && isDigit(*at); ++at) digits = digits * 10 + static_cast<unsigned>(*at - '0');
        digitCount += at - fraction;
        scale = -static_cast<int>(at - fraction);
    }
    if (digitCount == 0 || at == end) return 0;  // bad text, or the buffer cuts it

    // A short exponent; a longer one, or an "e" with no digits, is for the
    // ways below.
    bool shortExponent = true;
    if (*at == 'e' || *at == 'E') {
        const char* digit = at + 1;
        const bool negativeExponent = digit != end && *digit == '-';
        if (digit != end && (*digit == '+' || *digit == '-')) ++digit;
        const char* const first = digit;
        int exponent = 0;
        for (; digit != end && isDigit(*digit) && digit - first < 3; ++digit) exponent = exponent * 10 + (*digit - '0');
        shortExponent = digit != first && digit != end && !isDigit(*digit);
        scale += negativeExponent ? -exponent : exponent;
        at = digit;
    }

    // Both the integer, below 2^24, and the power of ten, at most 10^10 =
    // 2^10 * 5^10 with 5^10 < 2^24, are floats exactly, so one float
    // multiplication or division, which rounds its exact result to the
    // nearest float with ties to even, gives the nearest float to the number.
    // That holds also where the arithmetic is carried out in a wider format
    // and rounded to float afterwards (x87): rounding twice is harmless for a
    // single operation on floats once the wider format has at least
    // 2 * 24 + 2 bits of mantissa, and both double's 53 and x87's 64 do.
    if (shortExponent && digitCount <= 19 && digits <= (std::uint64_t{1} << 24) && scale >= -10 && scale <= 10) {
        const float whole = static_cast<float>(digits);
        const float magnitude = scale < 0 ? whole / PowersOfTen[-scale] : whole * PowersOfTen[scale];
        value = negative ? -magnitude : magnitude;
        return static_cast<std::size_t>(at - begin);
    }
    return readRealByLibrary(begin, end, value);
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
