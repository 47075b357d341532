#include "scene/number_format.h"

#include <charconv>
#include <cstring>

// Why not std::to_chars(double, general, 6), which gives the same text: the
// scene writes three floats per atom, and that conversion is exact for any
// precision, so it works with wide integers on every number. Measured per
// number with the number benchmark (three decimals / 17 digits with an
// exponent / any float): to_chars general 6 takes 57 / 70 / 73 ns, this code
// 7 / 17 / 30 ns, and snprintf's %g 112 / 204 / 224 ns. The common path
// below needs one 64-bit product and no call.

// Six significant digits from a float's exact value.
//
// A finite nonzero float is v = m * 2^e exactly, with m < 2^24. The digits
// come from v * 10^s for a power of ten that leaves six digits (or seven)
// before the point, and what lies after the point decides the rounding
// exactly: above half a unit rounds up, below it rounds down, and exactly
// half goes to the even neighbour. The common magnitudes take the six digits
// from one 64-bit product whose low bits are the part after the point (the
// table of Binades below); the others from floor(v * 10^s) with seven or
// eight digits and one bit, whether that floor dropped anything. Every step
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

constexpr int bitWidth(std::uint32_t value) {
    int width = 0;
    for (; value != 0; value >>= 1) ++width;
    return width;
}

constexpr int bitWidth(const Wide& value) {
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

constexpr std::uint64_t PowersOfTen[] = {1,
                                         10,
                                         100,
                                         1'000,
                                         10'000,
                                         100'000,
                                         1'000'000,
                                         10'000'000,
                                         100'000'000,
                                         1'000'000'000,
                                         10'000'000'000,
                                         100'000'000'000,
                                         1'000'000'000'000,
                                         10'000'000'000'000,
                                         100'000'000'000'000};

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
        const std::uint64_t power = PowersOfTen[p];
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

// The common case: six digits straight from one product or one quotient,
// one entry per biased exponent of a float.
//
// A normal float is v = m * 2^e with e = biased - 150 and b = biased - 127,
// and 10^k <= v < 10^(k+2) (see the scale above). With s = 5 - k,
// v * 10^s lies in [10^5, 2 * 10^6) (as 2^b < 10^(k+1), v < 2 * 10^(k+1)):
// six digits, or seven, and then v * 10^(s - 1) has six.
//
// Where s runs from 1 to 17 (v from about 10^-12 to 10^5), v * 10^s =
// m * 5^s * 2^(e + s): 5^s < 2^40 keeps the product m * 5^s within 64 bits,
// and the power of two is a right shift by `shift` = -(e + s) of at least 2
// (the product is at least 2^23 * 5^s, the result below 2^21), so the bits
// it drops hold the rest below one unit: above half of 2^shift rounds up,
// below it down, and exactly half to the even neighbour.
//
// Where s <= 0 (v from 10^5 to 2^84), v * 10^s = m * 2^e / (2^p * 5^p) with
// p = -s, a quotient n / d of integers: n = m * 2^(e - p) and d = 5^p where
// e >= p, else n = m and d = 5^p * 2^(p - e). The table keeps the binades
// where n < 2^64 (e - p <= 40) and 10 * d < 2^64 (for the seven digits).
// The remainder decides the rounding as the dropped bits do above.
//
// The table leaves out zero, subnormals, and the floats below about 10^-12
// or from 2^84 on.
struct Binade {
    std::uint64_t factor = 0;  // 5^s where v * 10^s is a product, else 0
    // 5^(s - 1) where v * 10^s is a product, for seven digits; d where it is
    // a quotient; else 0.
    std::uint64_t second = 0;
    std::uint64_t halfLessOne = 0;  // 2^(shift - 1) - 1, for a product
    std::int32_t shift = 0;         // the product's right shift, or n's left shift of m
    std::int32_t k = 0;
};

struct BinadeTable {
    Binade binade[256];
};

constexpr BinadeTable makeBinades() {
    BinadeTable table{};
    for (int biased = 1; biased < 255; ++biased) {
        const int k = floorLog10OfPowerOfTwo(biased - 127);
        const int s = 5 - k;
        const int e = biased - 150;
        if (s >= 1 && s <= 17 && -(e + s) >= 2) {
            const int shift = -(e + s);
            table.binade[biased] = {low64(Five.power[s]), low64(Five.power[s - 1]),
                                    (std::uint64_t{1} << (shift - 1)) - 1, shift, k};
        } else if (s <= 0 && e + s <= 40) {
            const int p = -s;
            // d < 2^59 keeps 10 * d, and twice a remainder, below 2^64.
            const std::uint64_t d = e >= p ? low64(Five.power[p]) : low64(Five.power[p]) << (p - e);
            if (bitWidth(Five.power[p]) + (e >= p ? 0 : p - e) <= 59) {
                table.binade[biased] = {0, d, 0, e >= p ? e - p : 0, k};
            }
        }
    }
    return table;
}

constexpr BinadeTable Binades = makeBinades();

// product / 2^shift rounded to the nearest integer, ties to even, where
// halfLessOne is 2^(shift - 1) - 1: half a unit less one is added, and one
// more where the integer is odd, before the shift. A rest above half a unit
// then carries into the integer, one below it does not, and exactly half
// does where the integer is odd. No sum wraps: the products are below
// 2^24 * 5^17 < 2^63.5, and as the quotient is at least 10^5, 2^shift is
// below 2^63.5 / 10^5 < 2^47.
[[gnu::always_inline]] inline std::uint32_t roundedShift(std::uint64_t product, int shift, std::uint64_t halfLessOne) {
    return static_cast<std::uint32_t>((product + halfLessOne + ((product >> shift) & 1)) >> shift);
}

// n / d rounded to the nearest integer, ties to even: up where twice the
// remainder is above d, or equal to it with an odd quotient, which is where
// twice the remainder plus the quotient's last bit is above d (d < 2^63, so
// that twice the remainder does not wrap).
[[gnu::always_inline]] inline std::uint32_t roundedQuotient(std::uint64_t n, std::uint64_t d) {
    const std::uint64_t quotient = n / d;
    const std::uint64_t remainder = n - quotient * d;
    return static_cast<std::uint32_t>(quotient + (2 * remainder + (quotient & 1) > d ? 1 : 0));
}

// v = m * 2^e, and b = floor(log2 v), for the floats that the table leaves
// out.
SixDigits roundToSixDigits(std::uint32_t m, int e, int b) {
    const int k = floorLog10OfPowerOfTwo(b);
    const int s = 6 - k;
    if (s >= 0 && s <= 17) {
        // v * 10^s = m * 5^s * 2^(e + s): 5^17 < 2^40 keeps the product
        // within 64 bits, and the power of two is never above 2^0 (s >= 0
        // means k <= 6, so b <= 23, and e + s = b - 17 - k, which grows with
        // b, is 0 at b = 23). It takes the floats from about 10^5 to 10^7;
        // the wide products below, the smallest floats and the largest.
        const std::uint64_t product = m * low64(Five.power[s]);
        const int shift = -(e + s);
        return roundScaled({product >> shift, (product & ((std::uint64_t{1} << shift) - 1)) != 0}, k);
    }
    return roundScaled(s >= 0 ? scaleUpWide(m, e, s) : scaleDown(m, e, -s), k);
}

// ---------------------------------------------------------------- layout
//
// The digits are laid out eight bytes at a time: the text of the six digits
// is one 64-bit word whose lowest byte is the first digit, and a point is
// put in by shifting the bytes after it one place up.

// Writes the eight bytes of `word`, the lowest first, on every processor:
// one store, and on a big-endian one a byte swap.
void storeBytes(char* out, std::uint64_t word) {
    if constexpr (__BYTE_ORDER__ == __ORDER_BIG_ENDIAN__) word = __builtin_bswap64(word);
    std::memcpy(out, &word, sizeof word);
}

// The text of each number from 0 to 999 as three digits, the first in the
// lowest byte, and a zero byte above them.
struct TripleTable {
    std::uint32_t text[1000];
};

constexpr TripleTable makeTriples() {
    TripleTable table{};
    for (std::uint32_t n = 0; n < 1000; ++n) {
        table.text[n] = ('0' + n / 100) | ('0' + n / 10 % 10) << 8 | ('0' + n % 10) << 16;
    }
    return table;
}

constexpr TripleTable Triples = makeTriples();

// The text of a value from 100000 to 999999, then "00", the first digit in
// the lowest byte: its two halves of three digits from the table.
[[gnu::always_inline]] inline std::uint64_t digitText(std::uint32_t value) {
    const std::uint32_t high = value / 1000;
    return Triples.text[high] | std::uint64_t{Triples.text[value - 1000 * high]} << 24 | std::uint64_t{0x3030} << 48;
}

// The text of each exponent that a float's six digits may take, from
// 10^-45 (the smallest subnormal) to 10^38: "e", its sign, two digits.
struct ExponentTable {
    static constexpr int Lowest = 45;
    char text[Lowest + 39][4];
};

constexpr ExponentTable makeExponents() {
    ExponentTable table{};
    for (int x = -ExponentTable::Lowest; x <= 38; ++x) {
        char* text = table.text[x + ExponentTable::Lowest];
        const int magnitude = x < 0 ? -x : x;
        text[0] = 'e';
        text[1] = x < 0 ? '-' : '+';
        text[2] = static_cast<char>('0' + magnitude / 10);
        text[3] = static_cast<char>('0' + magnitude % 10);
    }
    return table;
}

constexpr ExponentTable Exponents = makeExponents();

// How many of the eight digits are left once the trailing zeros go: the
// zero digits at the end are the zero bytes at the top once every digit
// has its '0' taken away, so the count is the number of the highest nonzero
// byte. The first digit is never zero, so that word is not.
int significantDigits(std::uint64_t text) { return (71 - __builtin_clzll(text ^ 0x3030303030303030)) >> 3; }

// Where the point goes in plain notation from 1 to 999999.5, by the
// exponent x from 0 to 5: after the first x + 1 digits, the bytes `keep`
// of the word, and the rest shift one place up. The text's length by the
// count of significant digits: the digits and the point where a digit is
// left for the fraction, else the x + 1 digits alone.
struct PointPlace {
    std::uint64_t keep;
    std::uint64_t point;  // '.' in the byte after `keep`
    std::uint8_t length[8];
};

struct PointPlaces {
    PointPlace place[6];
};

constexpr PointPlaces makePointPlaces() {
    PointPlaces places{};
    for (int x = 0; x < 6; ++x) {
        PointPlace& place = places.place[x];
        place.keep = (std::uint64_t{1} << (8 * (x + 1))) - 1;
        place.point = std::uint64_t{'.'} << (8 * (x + 1));
        for (int count = 0; count < 8; ++count) {
            place.length[count] = static_cast<std::uint8_t>(count > x + 1 ? count + 1 : x + 1);
        }
    }
    return places;
}

constexpr PointPlaces Points = makePointPlaces();

// %g's layout of six significant digits: exponent notation below 1e-4 and
// from 1e6 on, plain notation between, without the fraction's trailing zeros.
// Inlined into formatFloat, as roundToSixDigits.
// The digits with the point after the first x + 1 of them (x from 0 to 5),
// and the fraction if any digit is left for it.
[[gnu::always_inline]] inline char* writeWithPoint(char* out, std::uint64_t text, int count, int x) {
    const PointPlace& place = Points.place[x];
    storeBytes(out, (text & place.keep) | place.point | (text & ~place.keep) << 8);
    return out + place.length[count];
}

[[gnu::always_inline]] inline char* writeGeneral(char* out, SixDigits value) {
    const std::uint64_t text = digitText(value.digits);
    const int count = significantDigits(text);
    const int x = value.exponent;
    if (static_cast<unsigned>(x) < 6) return writeWithPoint(out, text, count, x);
    if (x >= -4 && x < 0) {
        // "0.", -x - 1 zeros (at most 3), the digits.
        storeBytes(out, 0x3030303030302e30);  // "0.000000"
        storeBytes(out + 1 - x, text);
        return out + 1 - x + count;
    }
    // One digit before the point, and the exponent's text.
    out = writeWithPoint(out, text, count, 0);
    std::memcpy(out, Exponents.text[x + Exponents.Lowest], 4);
    return out + 4;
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
        return std::to_chars(out, out + MaxFloatText, static_cast<double>(value), std::chars_format::general, 6).ptr;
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

// The binades whose six digits come from a quotient, and the rare floats;
// out of line, so that the common path keeps its values in registers that
// need no saving.
[[gnu::noinline]] char* formatOtherwise(char* out, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const Binade& binade = Binades.binade[(bits >> 23) & 0xff];
    const std::uint64_t d = binade.second;
    if (d == 0) return formatRare(out, value);
    *out = '-';
    out += bits >> 31;
    const std::uint64_t n = std::uint64_t{(bits & 0x7fffff) | 0x800000} << binade.shift;
    SixDigits six{roundedQuotient(n, d), binade.k};
    if (six.digits >= 1'000'000) six = {roundedQuotient(n, 10 * d), binade.k + 1};
    return writeGeneral(out, six);
}

}  // namespace

char* formatFloat(char* out, float value) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    const Binade& binade = Binades.binade[(bits >> 23) & 0xff];
    if (binade.factor == 0) return formatOtherwise(out, value);
    *out = '-';
    out += bits >> 31;
    const std::uint32_t m = (bits & 0x7fffff) | 0x800000;
    SixDigits six{roundedShift(m * binade.factor, binade.shift, binade.halfLessOne), binade.k};
    if (six.digits >= 1'000'000) {
        // Seven digits, or six that rounded up to 10^6 (from 999999.5 on):
        // the same from the power of ten below, m * 5^(s - 1) * 2^(e + s - 1),
        // which lies in [99999.95, 2 * 10^5) and so rounds to six digits.
        six = {roundedShift(m * binade.second, binade.shift + 1, 2 * binade.halfLessOne + 1), binade.k + 1};
    }
    return writeGeneral(out, six);
}

char* formatInteger(char* out, std::int32_t value) { return std::to_chars(out, out + MaxIntegerText, value).ptr; }

}  // namespace tilegrid
