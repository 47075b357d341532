// The number code against the C library, on every core:
//
// Writing: formatFloat against snprintf's "%g" of the same value, which the C
// library computes exactly, for every finite float bit pattern (4,278,190,080
// of them), or for every Nth one plus the ends of every binade.
//
// Reading: the crystal reader against strtof for a large sample of decimal
// texts. For every Nth float: its own %g text, its shortest text, the exact
// midpoint between it and the next float up, and that midpoint cut to 9 to
// 20 significant digits and one unit of the last digit above (and below,
// where the cut is exact); and random texts of every shape the grammar
// allows, from 1 to thousands of digits, with exponents near and far beyond
// the float range. The texts go to the reader as the coordinates of crystal
// files, whose bytes are handed over whole (nearly every number is
// converted where it lies in the buffer) and one byte at a time (every
// number is built up digit by digit). A text that strtof takes to infinity
// must fail its field.
//
//   tilegrid_number_check [--stride N] [--read-stride N] [--random N]
//                         [--threads N] [--seed N]
//
// --stride 1, the default, formats every float; --stride 0 formats none.
// --read-stride 4096 (the default) takes the texts of one float in each run
// of 4096 bit patterns, and --random 4 adds that many random texts for each;
// --read-stride 0 reads nothing. Counts every difference and prints the
// first 20 of writing and of reading; exits with 1 when there is one, 2 on
// a bad command line.
#include "crystal/crystal_reader.h"
#include "scene/number_format.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using tilegrid::Crystal;

constexpr std::uint64_t AllPatterns = std::uint64_t{1} << 32;

struct Options {
    std::uint64_t stride = 1;
    std::uint64_t readStride = 4096;
    int randomTexts = 4;
    unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    std::uint64_t seed = 1;
};

float fromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

std::uint32_t toBits(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

bool finiteBits(std::uint32_t bits) { return ((bits >> 23) & 0xff) != 0xff; }

// Differences, kept by all threads: counted, and the first few kept whole.
class Differences {
public:
    void add(std::string description) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (kept_.size() < 20) kept_.push_back(std::move(description));
        ++count_;
    }
    std::uint64_t count() const { return count_; }
    void print(const char* kind) const {
        for (const std::string& line : kept_) std::printf("  %s: %s\n", kind, line.c_str());
        if (count_ > kept_.size()) std::printf("  ... and %llu more\n", (unsigned long long)(count_ - kept_.size()));
    }

private:
    std::mutex mutex_;
    std::vector<std::string> kept_;
    std::uint64_t count_ = 0;
};

// Runs work(chunk) for chunk = 0 .. chunks - 1 on `threads` threads.
template <typename Work>
void onEveryCore(unsigned threads, std::uint64_t chunks, Work work) {
    std::atomic<std::uint64_t> next{0};
    std::vector<std::thread> running;
    for (unsigned t = 0; t < threads; ++t) {
        running.emplace_back([&] {
            for (std::uint64_t chunk = next++; chunk < chunks; chunk = next++) work(chunk);
        });
    }
    for (std::thread& thread : running) thread.join();
}

double secondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// ---------------------------------------------------------------- writing

// Formats a finite bit pattern both ways and notes a difference; returns
// the number of floats checked, 0 for infinity and NaN.
std::uint64_t checkFormat(std::uint32_t bits, Differences& differences) {
    if (!finiteBits(bits)) return 0;
    const float value = fromBits(bits);
    char expected[32];
    const int expectedLength = std::snprintf(expected, sizeof expected, "%g", static_cast<double>(value));
    char written[tilegrid::MaxFloatText];
    const std::string_view text(written, static_cast<std::size_t>(tilegrid::formatFloat(written, value) - written));
    if (text != std::string_view(expected, static_cast<std::size_t>(expectedLength))) {
        char line[128];
        std::snprintf(line, sizeof line, "bits %08x: printf \"%s\", formatFloat \"%.*s\"", unsigned(bits), expected,
                      int(text.size()), text.data());
        differences.add(line);
    }
    return 1;
}

bool checkWriting(const Options& options) {
    const auto start = std::chrono::steady_clock::now();
    Differences differences;
    std::atomic<std::uint64_t> checked{0};
    const std::uint64_t patterns = (AllPatterns + options.stride - 1) / options.stride;
    const std::uint64_t chunkSize = 1 << 20;
    onEveryCore(options.threads, (patterns + chunkSize - 1) / chunkSize, [&](std::uint64_t chunk) {
        std::uint64_t count = 0;
        const std::uint64_t end = std::min(patterns, (chunk + 1) * chunkSize);
        for (std::uint64_t i = chunk * chunkSize; i < end; ++i) {
            count += checkFormat(static_cast<std::uint32_t>(i * options.stride), differences);
        }
        checked += count;
    });
    if (options.stride > 1) {
        // A stride skips most of each binade: its ends come in as well.
        std::uint64_t count = 0;
        for (std::uint32_t sign = 0; sign < 2; ++sign) {
            for (std::uint32_t exponent = 0; exponent < 255; ++exponent) {
                for (std::uint32_t mantissa : {0u, 1u, 2u, 3u, 0x400000u, 0x7ffffdu, 0x7ffffeu, 0x7fffffu}) {
                    count += checkFormat(sign << 31 | exponent << 23 | mantissa, differences);
                }
                // Floats of 2^64 and up are divided by a power of ten in
                // wide arithmetic, whose remainder decides the last digit:
                // one mantissa in 521 of each of their binades as well.
                if (exponent >= 127 + 64) {
                    for (std::uint32_t mantissa = 0; mantissa <= 0x7fffffu; mantissa += 521) {
                        count += checkFormat(sign << 31 | exponent << 23 | mantissa, differences);
                    }
                }
            }
        }
        checked += count;
    }
    const std::string which = options.stride == 1 ? "all of them"
                                                  : "one bit pattern in " + std::to_string(options.stride) +
                                                        ", the ends of every binade, and more of those from 2^64";
    std::printf("writing: %llu finite floats (%s), %llu differ from printf's %%g [%.0f s]\n",
                (unsigned long long)checked.load(), which.c_str(), (unsigned long long)differences.count(),
                secondsSince(start));
    differences.print("written");
    return differences.count() == 0;
}

// ---------------------------------------------------------------- reading texts

class Random {
public:
    explicit Random(std::uint64_t seed) : state_(seed * 0x9e3779b97f4a7c15u | 1) {}
    std::uint64_t next() {
        state_ ^= state_ << 13;
        state_ ^= state_ >> 7;
        state_ ^= state_ << 17;
        return state_;
    }
    int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
    bool percent(int p) { return below(100) < p; }

private:
    std::uint64_t state_;
};

std::string randomDigits(Random& random, int count) {
    std::string digits;
    for (int i = 0; i < count; ++i) digits += static_cast<char>('0' + random.below(10));
    return digits;
}

// A decimal in scientific form: significant digits (the first nonzero, no
// trailing zeros) and the power of ten of the first.
struct Scientific {
    std::string digits;
    int exponent = 0;
};

// The exact decimal value of a double, which the C library prints digit for
// digit; no midpoint between floats has more than 112 significant digits.
Scientific exactDecimal(double value) {
    char text[200];
    std::snprintf(text, sizeof text, "%.150e", value);
    const char* const e = std::strchr(text, 'e');
    Scientific result;
    result.digits += text[0];
    result.digits.append(text + 2, static_cast<std::size_t>(e - (text + 2)));
    result.digits.erase(result.digits.find_last_not_of('0') + 1);
    result.exponent = std::atoi(e + 1);
    return result;
}

// The first `count` digits, cut (not rounded), and one unit of the last of
// them added or taken away.
Scientific cut(const Scientific& value, std::size_t count) {
    Scientific result{value.digits.substr(0, count), value.exponent};
    result.digits.resize(count, '0');
    return result;
}

Scientific stepLastDigit(Scientific value, int step) {
    std::string& d = value.digits;
    std::size_t i = d.size();
    if (step > 0) {
        while (i > 0 && d[i - 1] == '9') d[--i] = '0';
        if (i == 0) {
            d.insert(d.begin(), '1');
            d.pop_back();
            ++value.exponent;
        } else {
            ++d[i - 1];
        }
    } else {
        while (i > 0 && d[i - 1] == '0') d[--i] = '9';
        --d[i - 1];  // the digits are not all zeros
        if (d[0] == '0') {
            d.erase(0, 1);
            d.push_back('9');
            --value.exponent;
        }
    }
    return value;
}

std::string scientificText(const std::string& sign, const Scientific& value, Random& random) {
    std::string text = sign + value.digits.substr(0, 1);
    if (value.digits.size() > 1) text += "." + value.digits.substr(1);
    text += random.percent(50) ? "e" : "E";
    if (value.exponent >= 0 && random.percent(50)) text += '+';
    return text + std::to_string(value.exponent);
}

// The texts of one float: its own %g text, its shortest text, and texts at
// and around the midpoint between it and the next float up.
void floatTexts(float value, Random& random, std::vector<std::string>& texts) {
    char text[64];
    std::snprintf(text, sizeof text, "%g", static_cast<double>(value));
    texts.emplace_back(text);
    texts.emplace_back(text, std::to_chars(text, text + sizeof text, value).ptr);

    const std::string sign = std::signbit(value) ? "-" : (random.percent(20) ? "+" : "");
    const float magnitude = std::fabs(value);
    // Above the largest float, the next step up would be 2^128.
    const double up = magnitude == std::numeric_limits<float>::max()
                          ? std::ldexp(1.0, 128)
                          : static_cast<double>(std::nextafter(magnitude, std::numeric_limits<float>::infinity()));
    const Scientific midpoint = exactDecimal((static_cast<double>(magnitude) + up) / 2);  // exact in a double
    texts.push_back(scientificText(sign, midpoint, random));
    for (std::size_t count = 9; count <= 20; ++count) {
        const Scientific below = cut(midpoint, count);
        texts.push_back(scientificText(sign, below, random));
        texts.push_back(scientificText(sign, stepLastDigit(below, 1), random));
        if (count >= midpoint.digits.size()) texts.push_back(scientificText(sign, stepLastDigit(below, -1), random));
    }
}

// Any text of the real grammar: [+-]? (digit+ ("." digit*)? | "." digit+)
// ([eE] [+-]? digit+)?, with leading zeros, long runs of digits, and
// exponents that put the value anywhere from far below the smallest
// subnormal to far above the largest float.
std::string randomText(Random& random) {
    static const char* const Signs[] = {"", "", "+", "-"};
    std::string text = Signs[random.below(4)];
    if (random.percent(10))
        text += std::string(static_cast<std::size_t>(random.below(random.percent(10) ? 400 : 4)), '0');
    auto length = [&random] {
        if (random.percent(3)) return 100 + random.below(3000);
        return random.below(random.percent(50) ? 10 : 25);
    };
    const std::string integer = randomDigits(random, length());
    std::string fraction;
    bool point = random.percent(70);
    if (point) fraction = randomDigits(random, length());
    if (integer.empty() && fraction.empty()) {
        (random.percent(50) ? text : fraction) += randomDigits(random, 1 + random.below(9));
        point = point || !fraction.empty();
    }
    text += integer;
    if (point) text += "." + fraction;
    if (random.percent(60)) {
        text += random.percent(50) ? "e" : "E";
        const int sign = random.below(3);
        text += sign == 0 ? "" : (sign == 1 ? "+" : "-");
        if (random.percent(10)) text += std::string(static_cast<std::size_t>(random.below(3)), '0');
        // Mostly near the float range; now and then far beyond, or beyond
        // any 64-bit exponent.
        const int kind = random.below(100);
        if (kind < 80) {
            text += std::to_string(random.below(60));
        } else if (kind < 97) {
            text += std::to_string(random.below(5000));
        } else {
            text += "9" + randomDigits(random, 20 + random.below(10));
        }
    }
    return text;
}

// ---------------------------------------------------------------- reading

// Hands out its bytes whole, or one at a time.
class TextSource final : public tilegrid::ByteSource {
public:
    TextSource(std::string_view bytes, bool oneByteAtATime) : bytes_(bytes), oneByte_(oneByteAtATime) {}

    tilegrid::ReadResult readSome(char* buffer, std::size_t capacity) override {
        const std::size_t size = std::min(oneByte_ ? 1 : capacity, bytes_.size());
        std::memcpy(buffer, bytes_.data(), size);
        bytes_.remove_prefix(size);
        return {size, false};
    }

private:
    std::string_view bytes_;
    bool oneByte_;
};

std::string shown(const std::string& text) {
    return text.size() <= 80 ? text : text.substr(0, 60) + "...(" + std::to_string(text.size()) + " bytes)";
}

void noteRead(Differences& differences, const std::string& text, const char* way, std::uint32_t got,
              std::uint32_t expected) {
    char line[160];
    std::snprintf(line, sizeof line, "%s: %08x, strtof %08x: ", way, unsigned(got), unsigned(expected));
    differences.add(line + shown(text));
}

// Reads the texts as the coordinates of one crystal, both ways, and compares
// each with strtof. Texts that strtof takes to infinity are read one by one:
// their field fails, and every field after it.
std::uint64_t checkTexts(const std::vector<std::string>& texts, Crystal& crystal, Differences& differences) {
    std::vector<const std::string*> inRange;
    std::vector<std::uint32_t> expected;
    std::uint64_t checked = 0;
    for (const std::string& text : texts) {
        const float value = std::strtof(text.c_str(), nullptr);
        if (!std::isinf(value)) {
            inRange.push_back(&text);
            expected.push_back(toBits(value));
            continue;
        }
        const std::string bytes = "0 " + text + " 5\n";
        for (bool oneByte : {false, true}) {
            TextSource source(bytes, oneByte);
            tilegrid::readCrystal(source, crystal);
            // Had the text been read, the period after it would be 5.
            if (crystal.translatex != 0.0f || crystal.translatez != 0.0f) {
                differences.add(std::string(oneByte ? "byte by byte" : "whole") +
                                ": a value, where strtof overflows: " + shown(text));
            }
            ++checked;
        }
    }
    const std::size_t atoms = (inRange.size() + 2) / 3;
    std::string bytes = std::to_string(atoms) + "\n";
    for (std::size_t j = 0; j < atoms; ++j) {
        for (std::size_t i = 3 * j; i < 3 * j + 3; ++i) bytes += (i < inRange.size() ? *inRange[i] : "0") + " ";
        bytes += "X\n";
    }
    bytes += "1 2\n";
    for (bool oneByte : {false, true}) {
        TextSource source(bytes, oneByte);
        tilegrid::readCrystal(source, crystal);
        const char* way = oneByte ? "byte by byte" : "whole";
        for (std::size_t i = 0; i < inRange.size(); ++i) {
            const tilegrid::Atom& atom = crystal.atoms[i / 3];
            const float got = i % 3 == 0 ? atom.x : (i % 3 == 1 ? atom.y : atom.z);
            if (toBits(got) != expected[i]) noteRead(differences, *inRange[i], way, toBits(got), expected[i]);
        }
        if (crystal.translatex != 1.0f || crystal.translatez != 2.0f) {
            differences.add(std::string(way) + ": the periods after the texts were not read");
        }
        checked += inRange.size();
    }
    return checked;
}

bool checkReading(const Options& options) {
    const auto start = std::chrono::steady_clock::now();
    Differences differences;
    std::atomic<std::uint64_t> floats{0};
    std::atomic<std::uint64_t> checked{0};
    // Each chunk's texts fill about one crystal of MaxAtoms atoms.
    const std::uint64_t perChunk = static_cast<std::uint64_t>(3 * tilegrid::MaxAtoms / (40 + options.randomTexts));
    const std::uint64_t samples = (AllPatterns + options.readStride - 1) / options.readStride;
    onEveryCore(options.threads, (samples + perChunk - 1) / perChunk, [&](std::uint64_t chunk) {
        auto crystal = std::make_unique<Crystal>();
        Random random(options.seed ^ (chunk + 1) * 0x2545f4914f6cdd1du);
        std::vector<std::string> texts;
        std::uint64_t count = 0;
        const std::uint64_t end = std::min(samples, (chunk + 1) * perChunk);
        for (std::uint64_t i = chunk * perChunk; i < end; ++i) {
            // A stride that is a power of two would always take the same
            // mantissa; an offset from the generator moves it.
            const std::uint32_t bits =
                static_cast<std::uint32_t>(i * options.readStride + random.next() % options.readStride);
            if (!finiteBits(bits)) continue;
            floatTexts(fromBits(bits), random, texts);
            for (int r = 0; r < options.randomTexts; ++r) texts.push_back(randomText(random));
            ++count;
        }
        const std::uint64_t read = checkTexts(texts, *crystal, differences);
        floats += count;
        checked += read;
    });
    std::printf(
        "reading: the texts of %llu floats (about one in %llu) and %d random texts each: %llu reads, "
        "%llu differ from strtof [%.0f s]\n",
        (unsigned long long)floats.load(), (unsigned long long)options.readStride, options.randomTexts,
        (unsigned long long)checked.load(), (unsigned long long)differences.count(), secondsSince(start));
    differences.print("read");
    return differences.count() == 0;
}

// ---------------------------------------------------------------- main

bool parseNumber(const char* text, std::uint64_t& value) {
    const char* end = text + std::strlen(text);
    const auto parsed = std::from_chars(text, end, value);
    return parsed.ec == std::errc() && parsed.ptr == end;
}

bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        std::uint64_t value = 0;
        if (!parseNumber(argv[i + 1], value)) return false;
        if (name == "--stride") {
            options.stride = value;
        } else if (name == "--read-stride") {
            options.readStride = value;
        } else if (name == "--random") {
            if (value > 1000) return false;
            options.randomTexts = static_cast<int>(value);
        } else if (name == "--threads") {
            if (value == 0 || value > 1024) return false;
            options.threads = static_cast<unsigned>(value);
        } else if (name == "--seed") {
            options.seed = value;
        } else {
            return false;
        }
    }
    return argc % 2 == 1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: tilegrid_number_check [--stride N] [--read-stride N] [--random N] "
                     "[--threads N] [--seed N]\n");
        return 2;
    }
    std::printf("on %u threads\n", options.threads);
    std::fflush(stdout);
    bool passed = true;
    if (options.stride != 0) passed = checkWriting(options) && passed;
    std::fflush(stdout);
    if (options.readStride != 0) passed = checkReading(options) && passed;
    return passed ? 0 : 1;
}
