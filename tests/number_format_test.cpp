#include "scene/number_format.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tilegrid {
namespace {

std::string floatText(float value) {
    char text[MaxFloatText];
    return std::string(text, formatFloat(text, value));
}

// The C library's %g of the float's exact value, which is exact in glibc
// (NumberBytesReference pins it to hand-worked results).
std::string printfText(float value) {
    char text[32];
    return std::string(text, static_cast<std::size_t>(std::snprintf(text, sizeof text, "%g", double{value})));
}

float fromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::string integerText(std::int32_t value) {
    char text[MaxIntegerText];
    return std::string(text, formatInteger(text, value));
}

struct FloatCase {
    float value;
    const char* text;
};

TEST(FormatFloat, GeneralNotationWithSixSignificantDigits) {
    // clang-format off
    const FloatCase cases[] = {
        {0.0f, "0"},
        {-0.0f, "-0"},
        {0.5f, "0.5"},
        {-2.75f, "-2.75"},
        {20.0f, "20"},
        {0.1f, "0.1"},         // the float lies above 0.1
        {0.0001f, "0.0001"},   // the float lies below 0.0001
        {0.00001f, "1e-05"},   // exponent below -4
        {1.5e-5f, "1.5e-05"},
        {100000.0f, "100000"},
        {1e6f, "1e+06"},       // exponent 6
        {1234567.0f, "1.23457e+06"},
        {5.43f, "5.43"},
        {123456.0f, "123456"},
        {1.25e20f, "1.25e+20"},
        {FLT_MAX, "3.40282e+38"},
        {-FLT_MIN, "-1.17549e-38"},  // the longest text
        {std::ldexp(1.0f, -149), "1.4013e-45"},
        // From 2^64 on, the scaling divides integers wider than 64 bits;
        // the sixth digit of these depends on its estimate of the quotient.
        {fromBits(0x674bbc47), "9.62113e+23"},
        {fromBits(0x5f84c8cf), "1.91363e+19"},
    };
    // clang-format on
    for (const FloatCase& c : cases) EXPECT_EQ(floatText(c.value), c.text) << "for " << c.text;
}

TEST(FormatFloat, ExactTiesGoToTheEvenDigit) {
    // clang-format off
    const FloatCase cases[] = {
        {1234565.0f, "1.23456e+06"},
        {1234575.0f, "1.23458e+06"},
        {123456.5f, "123456"},
        {123457.5f, "123458"},
        {0.1234565f, "0.123457"},  // not a tie: the float lies above the midpoint
    };
    // clang-format on
    for (const FloatCase& c : cases) EXPECT_EQ(floatText(c.value), c.text) << "for " << c.text;
}

TEST(FormatFloat, RoundingUpToTheNextPowerOfTenTakesItsExponent) {
    // clang-format off
    const FloatCase cases[] = {
        {999999.5f, "1e+06"},
        {999999.4f, "999999"},
        {99999.95f, "100000"},  // the float lies above the midpoint
        {9.9999997e-05f, "0.0001"},
        {9.9999e-05f, "9.9999e-05"},
        {-999999.5f, "-1e+06"},
    };
    // clang-format on
    for (const FloatCase& c : cases) EXPECT_EQ(floatText(c.value), c.text) << "for " << c.text;
}

// Every exponent of both signs, subnormals included, with the mantissas at
// and next to the ends of the binade and some between: every path of the
// scaling (a 64-bit product, a wide one, a 64-bit and a wide division) and
// every layout. The check program compares every float.
TEST(FormatFloat, MatchesPrintfAtEveryExponent) {
    std::uint32_t state = 2463534242u;
    for (std::uint32_t sign = 0; sign < 2; ++sign) {
        for (std::uint32_t exponent = 0; exponent < 255; ++exponent) {
            std::vector<std::uint32_t> mantissas = {0, 1, 2, 0x3fffff, 0x400000, 0x7ffffe, 0x7fffff};
            for (int i = 0; i < 8; ++i) {
                state ^= state << 13;
                state ^= state >> 17;
                state ^= state << 5;
                mantissas.push_back(state & 0x7fffff);
            }
            for (std::uint32_t mantissa : mantissas) {
                const float value = fromBits(sign << 31 | exponent << 23 | mantissa);
                ASSERT_EQ(floatText(value), printfText(value)) << std::hexfloat << value;
            }
        }
    }
}

// A float lies exactly halfway between two six-digit results only from 1e-4
// to 1e8: it is (2d + 1) * 5 * 10^(X-6) for a six-digit d, whose odd part
// must fit in 24 bits. Below X = 6 that is u * 2^(X-6) with
// u = (2d + 1) / 5^(5-X); from X = 6 on, u * 5^(X-5) * 2^(X-6) with
// u = 2d + 1. Each such tie, at every scale, must go to the even d.
TEST(FormatFloat, TiesAtEveryScaleGoToTheEvenDigit) {
    for (int x = -4; x <= 7; ++x) {
        const double five = std::pow(5.0, std::abs(x - 5));
        // The odd u for which 2d + 1 lies in [200001, 1999999].
        const double lowest = x < 6 ? 200001.0 / five : 200001.0;
        const double highest = x < 6 ? 1999999.0 / five : std::min(1999999.0, 16777215.0 / five);
        const long first = static_cast<long>(std::ceil(lowest)) | 1;
        const long last = static_cast<long>(std::floor(highest));
        const long step = std::max(2L, (last - first) / 200 * 2);
        int ties = 0;
        for (long u = first; u <= last; u += step) {
            const float value = static_cast<float>(x < 6 ? std::ldexp(double(u), x - 6) : std::ldexp(u * five, x - 6));
            ASSERT_EQ(floatText(value), printfText(value)) << std::hexfloat << value;
            ASSERT_EQ(floatText(-value), printfText(-value)) << std::hexfloat << -value;
            ++ties;
        }
        EXPECT_GT(ties, 0) << "no tie at X = " << x;
    }
}

TEST(FormatInteger, PlainDecimal) {
    EXPECT_EQ(integerText(0), "0");
    EXPECT_EQ(integerText(7), "7");
    EXPECT_EQ(integerText(-1), "-1");
    EXPECT_EQ(integerText(1000000), "1000000");
    EXPECT_EQ(integerText(INT32_MAX), "2147483647");
    EXPECT_EQ(integerText(INT32_MIN), "-2147483648");
}

}  // namespace
}  // namespace tilegrid
