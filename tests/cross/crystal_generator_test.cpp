// The parts of the random crystal files that must be exact to be worth
// anything: the float midpoints and their neighbours, and the seeding that
// lets a failing case be made again.
#include "tests/cross/crystal_generator.h"

#include <gtest/gtest.h>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tilegrid::testing {
namespace {

float fromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The C library's reader rounds exactly: the midpoint goes to the float
// with an even last bit, its neighbours to the float on their own side.
TEST(FloatMidpointTexts, LieBetweenTwoAdjacentFloats) {
    const float lowers[] = {0.0f,
                            fromBits(1),
                            fromBits(0x007ffffe),
                            FLT_MIN,
                            0.1f,
                            1.0f,
                            16777216.0f,
                            std::nextafter(1e6f, 0.0f),
                            std::nextafter(FLT_MAX, 0.0f),
                            FLT_MAX};
    for (const float lower : lowers) {
        const MidpointTexts texts = floatMidpointTexts(lower);
        const float upper = std::nextafter(lower, INFINITY);
        std::uint32_t lowerBits;
        std::memcpy(&lowerBits, &lower, sizeof lowerBits);
        const float even = lowerBits % 2 == 0 ? lower : upper;
        EXPECT_EQ(std::strtof(texts.below.c_str(), nullptr), lower) << texts.below;
        EXPECT_EQ(std::strtof(texts.exact.c_str(), nullptr), even) << texts.exact;
        EXPECT_EQ(std::strtof(texts.above.c_str(), nullptr), upper) << texts.above;
        // Exact in a double, and so the double's own reading of the text;
        // above the largest float the next step is 2^128.
        const double upperValue = lower == FLT_MAX ? std::ldexp(1.0, 128) : static_cast<double>(upper);
        EXPECT_EQ(std::strtod(texts.exact.c_str(), nullptr), (static_cast<double>(lower) + upperValue) / 2)
            << texts.exact;
    }
}

TEST(RandomCrystalCase, IsMadeAgainFromItsSeedAndIndex) {
    const CrystalCase first = randomCrystalCase(7, 12, "c.cry");
    const CrystalCase again = randomCrystalCase(7, 12, "c.cry");
    EXPECT_EQ(first.crystal, again.crystal);
    EXPECT_EQ(first.words, again.words);
    EXPECT_EQ(first.words.front(), "c.cry");
    int differing = 0;
    for (std::uint64_t index = 0; index < 20; ++index) {
        differing += randomCrystalCase(7, index, "c.cry").crystal != randomCrystalCase(8, index, "c.cry").crystal;
    }
    EXPECT_GE(differing, 15);
}

}  // namespace
}  // namespace tilegrid::testing
