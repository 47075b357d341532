#include "scene/number_format.h"

#include <charconv>
#include <cstring>

// Why not std::to_chars(double, general, 6), which gives the same text: the
// scene writes three floats per atom, and that conversion is exact for any
// precision, so it works with wide integers on every number. Measured per
// number with the number benchmark (three decimals / 17 digits with an
// exponent / any float): to_chars general 6 takes 58 / 72 / 73 ns, this code
// 18 / 25 / 34 ns, and snprintf's %g 113 / 201 / 233 ns. The common path
// below needs one 64-bit product and no call.

// Six significant digits from a float's exact value.
//
// A finite nonzero float is v = m * 2^e exactly, with m < 2^24. The digits
// come from one integer, floor(v * 10^s), and one bit, whether that floor
// dropped anything; s is chosen so that the integer has seven or eight
// digits. The extra digits and the bit decide the rounding exactly: above
// half a unit rounds up, below it rounds down, and exactly half (the extra
// digits 5 or 50 and nothing dropped) goes to the even neighbour. Every step
// is integer arithmetic on exact values, so no rounding of the machine's own
// (nor its excess precision) takes part, and the result is %g's on every
// processor.
//
// The scale. Let b = floor(log2 v), so 2^b <= v < 2^(b+1), with b between
// -149 and 127. k = floor(b * 78913 / 2^18) equals floor(b * log10 2) for
// every such b: 78913 / 2^18 lies below log10 2 by less than 8e-7, so the
// two products differ by less than 1.2e-4, while b * log10 2 comes no closer
// than 0.004 to an integer for 0 < |b| <= 149 (the closest is
// 93 * log10 2 = 27.9957). So 10^k <= 2^b <= v < 2^(b+1) < 10^(k+2), and with
// s = 6 - k the integer floor(v * 10^s) lies in [10^6, 10^8): seven digits,
// or eight. s runs from -32 (k = 38, the largest floats) to 51 (k = -45, the
// smallest subnormal).
namespace tilegrid {
namespace {

// ---------------------------------------------------------------- wide integers

// An unsigned integer of 160 bits in 32-bit limbs, least significant first:
// room for m * 5^51 < 2^143, the largest product below.
struct Wide {
    static constexpr int Limbs = 5;
    std::uint32_t limb[Limbs] = {};
};

constexpr void multiply(Wide& value, std::uint32_t factor) {
    std::uint64_t carry = 0;
    for (int i = 0; i < Wide::Limbs; ++i) {
        const std::uint64_t product = std::uint64_t{value.limb[i]} * factor + carry;
        value.limb[i] = static_cast<std::uint32_t>(product);
        carry = product >> 32;
    }
}

// value * 2^shift, for a value below 2^32 and a shift that keeps it below
// 2^160.
Wide shiftedLeft(std::uint32_t value, int shift) {
    Wide result;
    const int whole = shift / 32;
    const int part = shift % 32;
    const std::uint64_t moved = std::uint64_t{value} << part;
    result.limb[whole] = static_cast<std::uint32_t>(moved);
    if (whole + 1 < Wide::Limbs) result.limb[whole + 1] = static_cast<std::uint32_t>(moved >> 32);
    return result;
}

// floor(value / 2^shift), which the caller knows to be below 2^64; `dropped`
// tells whether a 1 bit was shifted out.
std::uint64_t shiftedRight(const Wide& value, int shift, bool& dropped) {
    const int whole = shift / 32;
    const int part = shift % 32;
    dropped = false;
    for (int i = 0; i < whole; ++i) dropped = dropped || value.limb[i] != 0;
    dropped = dropped || (value.limb[whole] & ((std::uint32_t{1} << part) - 1)) != 0;
    std::uint64_t low = value.limb[whole];
    if (whole + 1 < Wide::Limbs) low |= std::uint64_t{value.limb[whole + 1]} << 32;
    std::uint64_t result = low >> part;
    if (part != 0 && whole + 2 < Wide::Limbs) result |= std::uint64_t{value.limb[whole + 2]} << (64 - part);
    return result;
}

int compare(const Wide& a, const Wide& b) {
    for (int i = Wide::Limbs - 1; i >= 0; --i) {
        if (a.limb[i] != b.limb[i]) return a.limb[i] < b.limb[i] ? -1 : 1;
    }
    return 0;
}

int bitWidth(std::uint32_t value) {
    int width = 0;
    for (; value != 0; value >>= 1) ++width;
    return width;
}

int bitWidth(const Wide& value) {
    for (int i = Wide::Limbs - 1; i >= 0; --i) {
        if (value.limb[i] != 0) return 32 * i + bitWidth(value.limb[i]);
    }
    return 0;
}

constexpr int MaxScale = 51;

struct PowersOfFive {
    Wide power[MaxScale + 1];
};

constexpr PowersOfFive makePowersOfFive() {
    PowersOfFive table{};
    table.power[0].limb[0] = 1;
    for (int s = 1; s <= MaxScale; ++s) {
        table.power[s] = table.power[s - 1];
        multiply(table.power[s], 5);
    }
    return table;
}

constexpr PowersOfFive Five = makePowersOfFive();

constexpr std::uint64_t low64(const Wide& value) { return value.limb[0] | std::uint64_t{value.limb[1]} << 32; }

// ---------------------------------------------------------------- scaling

struct Scaled {
    std::uint64_t value;  // floor(v * 10^s)
    bool inexact;         // the floor dropped a nonzero part
};

// v * 10^s = m * 5^s * 2^(e + s) for s > 17: the product is at least
// 5^18 > 2^41 and the result below 2^27, so the shift is to the right.
// Out of line: only extreme magnitudes come here, and its wide product would
// give the common path a stack frame.
[[gnu::noinline]] Scaled scaleUpWide(std::uint32_t m, int e, int s) {
    Wide product = Five.power[s];
    multiply(product, m);
    Scaled result{};
    result.value = shiftedRight(product, -(e + s), result.inexact);
    return result;
}

// v * 10^-p for p = -s > 0. Then k >= 7, so v >= 10^7 > 2^23 and e >= 1: v is
// an integer, and the scaling is a division.
// Out of line, as scaleUpWide: only floats of 10^7 and more come here.
[[gnu::noinline]] Scaled scaleDown(std::uint32_t m, int e, int p) {
    if (e <= 40) {
        // v < 2^64, and 10^p <= v / 10^6 < 10^14.
        const std::uint64_t whole = std::uint64_t{m} << e;
        std::uint64_t power = 1;
        for (int i = 0; i < p; ++i) power *= 10;
        return {whole / power, whole % power != 0};
    }
    // v >= 2^64: e >= 41 and 13 <= p <= 32, so v / 10^p = A / B with
    // A = m * 2^(e-p) (below 2^96) and B = 5^p (from 2^30 to 2^75). The
    // quotient is estimated from the top bits: B' = floor(B / 2^j), below
    // 2^36 and at least 2^30, and A' = floor(A / 2^j), below 2^27 * 2^36
    // since A / B < 10^8 < 2^27. q0 = floor(A' / (B' + 1)) is at most A / B,
    // and A / B - A' / (B' + 1) < (A' + 1) / B' - A' / (B' + 1)
    // = A' / (B' (B' + 1)) + 1 / B' < 2^27 / 2^30 + 2^-30 < 1, so floor(A / B)
    // is q0 or q0 + 1; one exact comparison tells which.
    const int c = e - p;
    const Wide& b = Five.power[p];
    const int j = bitWidth(b) > 36 ? bitWidth(b) - 36 : 0;
    bool unused = false;
    const std::uint64_t bTop = shiftedRight(b, j, unused);
    const std::uint64_t aTop = c >= j ? std::uint64_t{m} << (c - j) : std::uint64_t{m} >> (j - c);
    const std::uint32_t q0 = static_cast<std::uint32_t>(aTop / (bTop + 1));

    const Wide a = shiftedLeft(m, c);
    Wide next = b;
    multiply(next, q0 + 1);
    const int order = compare(next, a);
    if (order <= 0) return {q0 + 1u, order < 0};
    Wide product = b;
    multiply(product, q0);
    return {q0, compare(product, a) != 0};
}

constexpr int floorLog10OfPowerOfTwo(int b) {
    // Floor division by 2^18 for either sign.
    return b >= 0 ? (b * 78913) >> 18 : -((-b * 78913 + (1 << 18) - 1) >> 18);
}

// A value rounded to six significant digits: digits * 10^(exponent - 5),
// digits from 100000 to 999999.
struct SixDigits {
    std::uint32_t digits;
    int exponent;
};

// The six digits of floor(v * 10^s), where 10^k <= v < 10^(k+2) and s = 6 - k.
// Inlined into formatFloat, so that the common path makes no call.
//
// Seven digits are made eight by a zero at the end, which changes no
// comparison with half a unit; then the last two digits decide. Above half a
// unit (50) rounds up, below it down, and exactly half goes up when anything
// was dropped or the six digits are odd: one comparison, the rest plus that
// one bit against 50. Whether seven or eight varies from number to number, so
// it is worked into the arithmetic rather than branched on.
[[gnu::always_inline]] inline SixDigits roundScaled(Scaled scaled, int k) {
    const auto value = static_cast<std::uint32_t>(scaled.value);  // below 10^8
    const std::uint32_t eight = value >= 10'000'000 ? 1 : 0;
    const std::uint32_t padded = value * (10 - 9 * eight);
    SixDigits result{padded / 100, k + static_cast<int>(eight)};
    const std::uint32_t rest = padded - 100 * result.digits;
    const std::uint32_t tieGoesUp = (scaled.inexact ? 1 : 0) | (result.digits & 1);
    result.digits += rest + tieGoesUp > 50 ? 1 : 0;
    if (result.digits == 1'000'000) {
        // 999999.5 and above: the next power of ten, with its exponent.
        result.digits = 100'000;
        ++result.exponent;
    }
    return result;
}

// The common case's scaling, one entry per biased exponent of a float.
//
// A normal float is v = m * 2^e with e = biased - 150 and b = biased - 127.
// Where s = 6 - k lies from 0 to 17, v * 10^s = m * 5^s * 2^(e + s): 5^17 <
// 2^40, so the product m * 5^s fits in 64 bits, and the power of two is
// never above 2^0 there (s >= 0 means k <= 6, so b <= 23, and e + s =
// b - 17 - k, which grows with b, is 0 at b = 23). floor(v * 10^s) is then
// the product shifted right by `shift` = -(e + s), from 0 to 42 (b = -36,
// k = -11), and the floor dropped something exactly when shifting the
// result back does not give the product.
struct Binade {
    std::uint64_t factor = 0;  // 5^s, or 0 where the entry does not apply
    int shift = 0;
    int k = 0;
};

struct BinadeTable {
    Binade binade[256];
};

constexpr BinadeTable makeBinades() {
    BinadeTable table{};
    for (int biased = 1; biased < 255; ++biased) {
        const int k = floorLog10OfPowerOfTwo(biased - 127);
        const int s = 6 - k;
        const int shift = -(biased - 150 + s);
        if (s < 0 || s > 17 || shift < 0) continue;
        table.binade[biased] = {low64(Five.power[s]), shift, k};
    }
    return table;
}

constexpr BinadeTable Binades = makeBinades();

// v = m * 2^e, and b = floor(log2 v), for the floats that the table leaves
// out: their products do not fit in 64 bits.
SixDigits roundToSixDigits(std::uint32_t m, int e, int b) {
    const int k = floorLog10OfPowerOfTwo(b);
    const int s = 6 - k;
    return roundScaled(s >= 0 ? scaleUpWide(m, e, s) : scaleDown(m, e, -s), k);
}

// ---------------------------------------------------------------- layout
//
// The digits are laid out eight bytes at a time: the text of the six digits
// is one 64-bit word whose lowest byte is the first digit, and a point is
// put in by shifting the bytes after it one place up.

// Writes the eight bytes of `word`, the lowest first, on every processor.
void storeBytes(char* out, std::uint64_t word) {
    for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(word >> (8 * i));
}

// The six digits of a value from 100000 to 999999, then two zeros, one digit
// a byte (0 to 9, not yet ASCII), the first digit in the lowest byte. The
// value times 100 is split into halves of four digits, each half into pairs,
// each pair into digits, all halves and pairs at once in one word: n / 100
// is (n * 10486) >> 20 for every n below 10^4, n / 10 is (n * 103) >> 10 for
// every n below 100, and no lane's product reaches the lane above it.
std::uint64_t digitBytes(std::uint32_t value) {
    const std::uint32_t eightDigits = value * 100;
    std::uint64_t word = (eightDigits / 10000) | std::uint64_t{eightDigits % 10000} << 32;
    std::uint64_t high = ((word * 10486) >> 20) & 0x0000007f0000007f;
    word = high | (word - 100 * high) << 16;
    high = ((word * 103) >> 10) & 0x000f000f000f000f;
    return high | (word - 10 * high) << 8;
}

// How many of the eight digits are left once the trailing zeros go: the
// zero digits at the end are the word's zero bytes at the top, so the count
// is the number of the highest nonzero byte. The first digit is never zero,
// so the word is not.
int significantDigits(std::uint64_t digits) { return (71 - __builtin_clzll(digits)) >> 3; }

constexpr std::uint64_t AsciiZeros = 0x3030303030303030;

// The word with a point put in after its first `before` bytes.
std::uint64_t withPoint(std::uint64_t text, int before) {
    const std::uint64_t kept = (std::uint64_t{1} << (8 * before)) - 1;
    return (text & kept) | std::uint64_t{'.'} << (8 * before) | (text & ~kept) << 8;
}

constexpr char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// %g's layout of six significant digits: exponent notation below 1e-4 and
// from 1e6 on, plain notation between, without the fraction's trailing zeros.
// Inlined into formatFloat, as roundToSixDigits.
[[gnu::always_inline]] inline char* writeGeneral(char* out, SixDigits value) {
    const std::uint64_t digits = digitBytes(value.digits);
    const int count = significantDigits(digits);
    const std::uint64_t text = digits + AsciiZeros;
    const int x = value.exponent;
    if (x >= -4 && x < 0) {
        // "0.", -x - 1 zeros (at most 3), the digits.
        storeBytes(out, 0x3030303030302e30);  // "0.000000"
        storeBytes(out + 1 - x, text);
        return out + 1 - x + count;
    }
    // The integer digits (x + 1 of them, or one before an exponent), and the
    // point and the fraction if any digit is left for it.
    const bool exponentForm = x < -4 || x >= 6;
    const int integerDigits = exponentForm ? 1 : x + 1;
    storeBytes(out, withPoint(text, integerDigits));
    out += count > integerDigits ? count + 1 : integerDigits;
    if (!exponentForm) return out;
    *out++ = 'e';
    *out++ = x < 0 ? '-' : '+';
    const int magnitude = x < 0 ? -x : x;  // at most 45 for a float
    std::memcpy(out, DigitPairs + 2 * magnitude, 2);
    return out + 2;
}

// Zero, subnormals, infinity, NaN and the magnitudes that the table leaves
// out; out of line, so that the common path makes no call.
[[gnu::noinline]] char* formatRare(char* out, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const std::uint32_t biased = (bits >> 23) & 0xff;
    const std::uint32_t fraction = bits & 0x7fffff;
    if (biased == 0xff) {
        // Infinity and NaN never come from the reader; they keep the
        // standard library's general format.
        return std::to_chars(out, out + MaxFloatText, static_cast<double>(value), std::chars_format::general, 6)
            .ptr;
    }
    if (bits >> 31 != 0) *out++ = '-';
    if (biased == 0 && fraction == 0) {
        *out++ = '0';
        return out;
    }
    // Subnormals carry no implicit bit and share the smallest exponent.
    if (biased == 0) return writeGeneral(out, roundToSixDigits(fraction, -149, bitWidth(fraction) - 150));
    const int e = static_cast<int>(biased) - 150;
    return writeGeneral(out, roundToSixDigits(fraction | 0x800000, e, e + 23));
}

}  // namespace

char* formatFloat(char* out, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const Binade& binade = Binades.binade[(bits >> 23) & 0xff];
    if (binade.factor == 0) return formatRare(out, value);
    *out = '-';
    out += bits >> 31;
    const std::uint64_t product = ((bits & 0x7fffff) | 0x800000) * binade.factor;
    const std::uint64_t scaled = product >> binade.shift;
    return writeGeneral(out, roundScaled({scaled, scaled << binade.shift != product}, binade.k));
}

char* formatInteger(char* out, std::int32_t value) {
    return std::to_chars(out, out + MaxIntegerText, value).ptr;
}

}  // namespace tilegrid
