// The value of a decimal real number, exactly rounded to a 32-bit float: read
// in place when the whole number is at hand, or built up digit by digit so
// that a number of any length is read in fixed memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tilegrid {

// Reads the real field at the start of `text` when `text` holds all of it
// and the byte that ends it: [+-]? (digit+ ("." digit*)? | "." digit+)
// ([eE] [+-]? digit+)?, the crystal file's grammar. The eight bytes just
// after `text` must be readable NULs, which no number goes on with. Returns
// the field's length, with `value` the nearest float. Returns 0, and leaves
// `value` alone, when it does not settle the field: when the field runs up
// to the end of `text` (more of it may follow), does not match the grammar,
// is followed by an "e" or "E", or lies beyond the float range or rounds to
// zero (which RealNumber tells apart). The caller then reads the same bytes
// with RealNumber, which decides every one of those cases.
std::size_t readRealInPlace(std::string_view text, float& value);

class RealNumber {
public:
    void setNegative() { negative_ = true; }
    void addIntegerDigit(char digit);
    void addFractionDigit(char digit);
    void addExponentDigit(char digit);
    void setNegativeExponent() { exponentNegative_ = true; }

    // The nearest float to the number, with ties to even. False when that
    // float would be infinite; a number too small for a normal float yields
    // a subnormal or a zero of the number's sign.
    bool toFloat(float& value) const;

private:
    // No midpoint between two adjacent floats has more than 112 significant
    // decimal digits. Beyond the kept digits it is enough to know whether any
    // further digit is nonzero: a single nonzero digit in their place sits on
    // the same side of every midpoint.
    static constexpr int KeptDigits = 128;
    // Beyond this, any exponent and any digit count give infinity or zero.
    static constexpr std::int64_t ExponentLimit = 1'000'000'000'000;

    void addSignificantDigit(char digit);

    char digits_[KeptDigits] = {};
    int digitCount_ = 0;
    bool nonzeroDropped_ = false;
    bool negative_ = false;
    // The number is 0.digits * 10^(pointPosition + exponent).
    std::int64_t pointPosition_ = 0;
    std::int64_t exponent_ = 0;
    bool exponentNegative_ = false;
};

}  // namespace tilegrid
