// In-memory byte sources and sinks for tests.
#pragma once

#include "text/byte_stream.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace tilegrid::testing {

// Hands out its bytes in pieces of at most `pieceSize` bytes, so that a test
// can put every field boundary on a buffer boundary. After `failAfter` bytes
// every further read fails, as a disk that fails there would: also the read
// that would otherwise report the end of the data.
class StringSource final : public ByteSource {
public:
    static constexpr std::size_t NeverFails = static_cast<std::size_t>(-1);

    explicit StringSource(std::string_view bytes, std::size_t pieceSize = 1 << 20, std::size_t failAfter = NeverFails)
        : bytes_(bytes), pieceSize_(pieceSize), untilFailure_(failAfter) {}

    ReadResult readSome(char* buffer, std::size_t capacity) override {
        if (untilFailure_ == 0) return {0, true};
        const std::size_t size = std::min({capacity, pieceSize_, bytes_.size(), untilFailure_});
        std::memcpy(buffer, bytes_.data(), size);
        bytes_.remove_prefix(size);
        if (untilFailure_ != NeverFails) untilFailure_ -= size;
        return {size, false};
    }

private:
    std::string_view bytes_;
    std::size_t pieceSize_;
    std::size_t untilFailure_;
};

// Keeps every write as it came; fails every write after the first
// `goodWrites` ones.
class RecordingSink final : public ByteSink {
public:
    explicit RecordingSink(std::size_t goodWrites = static_cast<std::size_t>(-1)) : goodWrites_(goodWrites) {}

    bool write(const char* data, std::size_t size) override {
        ++attempts;
        if (writes.size() == goodWrites_) return false;
        writes.emplace_back(data, size);
        return true;
    }

    std::string bytes() const {
        std::string all;
        for (const std::string& write : writes) all += write;
        return all;
    }

    std::vector<std::string> writes;
    std::size_t attempts = 0;

private:
    std::size_t goodWrites_;
};

}  // namespace tilegrid::testing
