// Nanoseconds per number: the scene's float format and the reader's real
// conversion, each beside the conversions it can be weighed against.
//
//   tilegrid_number_bench [--rounds N] [--count N]
//
// Writing a float: formatFloat; the standard library's exact six-digit
// conversion (std::to_chars of the double, general, precision 6), which
// formatFloat replaced; std::to_chars's shortest round-trip text of the
// float; and snprintf's "%g".
//
// Reading a number: readRealInPlace, the conversion of a number that lies
// whole in the reader's buffer; RealNumber fed digit by digit, the
// conversion of one that a refill cuts (and before readRealInPlace, of every
// number); std::from_chars of the float; and strtof.
//
// Three sets of numbers: three decimals from -10 to 10 ("-3.417", as in
// benchmark workloads W2 and W4), 17 significant digits with exponents
// ("-4.2918736059371927e-07", as in W5), and every float bit pattern alike
// (written by std::to_chars's shortest text for reading). Each round runs
// every conversion once over each set, starting with another one each
// round; the table gives the median over the rounds, and the lowest and the
// highest.
#include "crystal/real_number.h"
#include "scene/number_format.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct NumberSet {
    const char* name;
    std::vector<float> values;
    // Each text followed by a blank, as in a file, and the eight NULs that
    // the reader's buffer puts after its bytes.
    std::string texts;
    std::vector<std::size_t> starts;  // where each text begins
};

std::uint64_t state = 88172645463325252u;

std::uint64_t nextRandom() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
}

void addText(NumberSet& set, const char* text) {
    set.starts.push_back(set.texts.size());
    set.texts += text;
    set.texts += ' ';
    set.texts.append(8, '\0');
    set.values.push_back(std::strtof(text, nullptr));
}

std::vector<NumberSet> makeSets(int count) {
    std::vector<NumberSet> sets(3);
    sets[0].name = "3 decimals";
    sets[1].name = "17 digits, exponent";
    sets[2].name = "any float";
    char text[64];
    for (int i = 0; i < count; ++i) {
        std::snprintf(text, sizeof text, "%.3f", static_cast<double>(nextRandom() % 20000) / 1000.0 - 10.0);
        addText(sets[0], text);
        const double mantissa = static_cast<double>(nextRandom() % 2000000000) / 1e8 - 10.0;
        std::snprintf(text, sizeof text, "%.16e", mantissa * std::pow(10.0, static_cast<int>(nextRandom() % 25) - 12));
        addText(sets[1], text);
        std::uint32_t bits = static_cast<std::uint32_t>(nextRandom());
        if (((bits >> 23) & 0xff) == 0xff) bits &= ~(1u << 23);  // finite
        float value;
        std::memcpy(&value, &bits, sizeof value);
        *std::to_chars(text, text + sizeof text - 1, value).ptr = '\0';
        addText(sets[2], text);
    }
    return sets;
}

// The reader's digit-by-digit conversion of one number of the grammar.
float readByDigits(const char* p) {
    tilegrid::RealNumber number;
    auto digit = [&p] { return *p >= '0' && *p <= '9'; };
    if (*p == '+' || *p == '-') {
        if (*p == '-') number.setNegative();
        ++p;
    }
    for (; digit(); ++p) number.addIntegerDigit(*p);
    if (*p == '.') {
        for (++p; digit(); ++p) number.addFractionDigit(*p);
    }
    if (*p == 'e' || *p == 'E') {
        ++p;
        if (*p == '+' || *p == '-') {
            if (*p == '-') number.setNegativeExponent();
            ++p;
        }
        for (; digit(); ++p) number.addExponentDigit(*p);
    }
    float value = 0.0f;
    number.toFloat(value);
    return value;
}

std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

struct Conversion {
    const char* name;
    // Runs over the whole set; returns a sum of what it made, so that the
    // work cannot be left out.
    std::uint64_t (*run)(const NumberSet& set);
};

template <typename Format>
std::uint64_t formatAll(const NumberSet& set, Format format) {
    char text[64];
    std::uint64_t sum = 0;
    for (float value : set.values) sum += static_cast<std::uint64_t>(format(text, value) - text) + text[0];
    return sum;
}

template <typename Read>
std::uint64_t readAll(const NumberSet& set, Read read) {
    std::uint64_t sum = 0;
    for (std::size_t start : set.starts) sum += bitsOf(read(set.texts.data() + start));
    return sum;
}

const Conversion Writers[] = {
    {"formatFloat", [](const NumberSet& set) { return formatAll(set, tilegrid::formatFloat); }},
    {"to_chars general 6",
     [](const NumberSet& set) {
         return formatAll(set, [](char* out, float value) {
             return std::to_chars(out, out + 64, static_cast<double>(value), std::chars_format::general, 6).ptr;
         });
     }},
    {"to_chars shortest",
     [](const NumberSet& set) {
         return formatAll(set, [](char* out, float value) { return std::to_chars(out, out + 64, value).ptr; });
     }},
    {"snprintf %g",
     [](const NumberSet& set) {
         return formatAll(set, [](char* out, float value) {
             return out + std::snprintf(out, 64, "%g", static_cast<double>(value));
         });
     }},
};

const Conversion Readers[] = {
    {"readRealInPlace",
     [](const NumberSet& set) {
         return readAll(set, [](const char* text) {
             float value = 0.0f;
             tilegrid::readRealInPlace(std::string_view(text), value);
             return value;
         });
     }},
    {"RealNumber by digits", [](const NumberSet& set) { return readAll(set, readByDigits); }},
    {"from_chars",
     [](const NumberSet& set) {
         return readAll(set, [](const char* text) {
             float value = 0.0f;
             std::from_chars(text, text + std::strcspn(text, " "), value);
             return value;
         });
     }},
    {"strtof",
     [](const NumberSet& set) { return readAll(set, [](const char* text) { return std::strtof(text, nullptr); }); }},
};

volatile std::uint64_t sink = 0;

// Times each conversion over each set for `rounds` rounds and prints the
// median, lowest and highest nanoseconds per number.
template <std::size_t N>
void measure(const char* title, const Conversion (&conversions)[N], const std::vector<NumberSet>& sets, int rounds) {
    std::printf("\n%s, ns per number: median (lowest-highest) of %d rounds\n%-22s", title, rounds, "");
    for (const NumberSet& set : sets) std::printf(" %24s", set.name);
    std::printf("\n");
    std::vector<std::vector<std::vector<double>>> times(N, std::vector<std::vector<double>>(sets.size()));
    for (int round = 0; round < rounds; ++round) {
        for (std::size_t turn = 0; turn < N; ++turn) {
            const std::size_t c = (static_cast<std::size_t>(round) + turn) % N;
            for (std::size_t s = 0; s < sets.size(); ++s) {
                const auto start = std::chrono::steady_clock::now();
                sink = sink + conversions[c].run(sets[s]);
                const auto end = std::chrono::steady_clock::now();
                times[c][s].push_back(std::chrono::duration<double, std::nano>(end - start).count() /
                                      static_cast<double>(sets[s].values.size()));
            }
        }
    }
    for (std::size_t c = 0; c < N; ++c) {
        std::printf("%-22s", conversions[c].name);
        for (std::vector<double>& t : times[c]) {
            std::sort(t.begin(), t.end());
            char cell[48];
            std::snprintf(cell, sizeof cell, "%.1f (%.1f-%.1f)", t[t.size() / 2], t.front(), t.back());
            std::printf(" %24s", cell);
        }
        std::printf("\n");
    }
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 9;
    int count = 200000;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string word = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (word == "--rounds" && value > 0) {
            rounds = value;
        } else if (word == "--count" && value > 0) {
            count = value;
        } else {
            std::fprintf(stderr, "usage: tilegrid_number_bench [--rounds N] [--count N]\n");
            return 2;
        }
    }
    const std::vector<NumberSet> sets = makeSets(count);
    measure("Writing a float", Writers, sets, rounds);
    measure("Reading a number", Readers, sets, rounds);
    return 0;
}
