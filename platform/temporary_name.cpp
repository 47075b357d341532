#include "platform/temporary_name.h"

#include <chrono>
#include <cstdint>

namespace tilegrid::platform {

std::string temporaryName(unsigned attempt) {
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr std::uint64_t LetterCount = sizeof Letters - 1;
    // A clock, an address that moves with every start of the program, and
    // the attempt, mixed so that every bit of them reaches every letter.
    std::uint64_t state = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    state ^= static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&state)) << 16;
    state += 0x9e3779b97f4a7c15u * (attempt + 1);
    state = (state ^ (state >> 30)) * 0xbf58476d1ce4e5b9u;
    state = (state ^ (state >> 27)) * 0x94d049bb133111ebu;
    state ^= state >> 31;
    std::string name = ".tilegrid-";
    for (int i = 0; i < 6; ++i) {
        name += Letters[state % LetterCount];
        state /= LetterCount;
    }
    return name + ".tmp";
}

}  // namespace tilegrid::platform
