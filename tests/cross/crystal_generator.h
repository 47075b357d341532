// Random crystal files and repeat words for comparing two builds of the
// program: numbers of every shape that is hard to read or to write, glued
// fields, mixed whitespace and files cut short. Each case is worked out from
// the seed and its index alone, so any one of them can be made again.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace tilegrid::testing {

// A crystal file and the command words that convert it.
struct CrystalCase {
    std::string crystal;             // the bytes of the crystal file
    std::vector<std::string> words;  // the crystal file's name, then any repeat words
};

// The case of this index among those of this seed.
CrystalCase randomCrystalCase(std::uint64_t seed, std::uint64_t index, const std::string& crystalName);

// The decimal texts of the exact midpoint between the float `lower` and the
// next float up (2^128 above the largest float), and of the numbers just
// below and just above it. The midpoint is written with all its digits in
// scientific notation; the neighbours differ from it only far beyond the
// digits a float needs.
struct MidpointTexts {
    std::string below;
    std::string exact;
    std::string above;
};
MidpointTexts floatMidpointTexts(float lower);

// Random draws that give the same results with every standard library: the
// 64-bit Mersenne Twister's output is fixed by the language, the standard
// distributions are not.
class Random {
public:
    Random(std::uint64_t seed, std::uint64_t index);

    std::uint64_t bits() { return engine_(); }
    // A number from 0 to count - 1.
    int below(int count) { return static_cast<int>(engine_() % static_cast<std::uint64_t>(count)); }
    int between(int low, int high) { return low + below(high - low + 1); }
    bool percent(int chance) { return below(100) < chance; }
    template <typename T>
    const T& pick(const std::vector<T>& choices) {
        return choices[static_cast<std::size_t>(below(static_cast<int>(choices.size())))];
    }

private:
    std::mt19937_64 engine_;
};

}  // namespace tilegrid::testing
