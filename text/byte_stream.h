// The two byte-stream roles that the reader and the writers depend on. The
// operating system's files and console implement them in platform_*.cpp;
// tests and fuzz targets implement them in memory.
#pragma once

#include <cstddef>

namespace tilegrid {

// What one read from a byte source gave.
struct ReadResult {
    std::size_t size = 0;  // bytes copied; 0 with `failed` false: the data has ended
    bool failed = false;   // the read failed (an I/O error); no byte was copied
};

// Yields the bytes of one input, a piece at a time.
class ByteSource {
public:
    // Copies up to `capacity` bytes (at least 1) into `buffer`. A failed
    // read is not an end of the data: a caller that took it for one would
    // go on with an input cut short.
    virtual ReadResult readSome(char* buffer, std::size_t capacity) = 0;

protected:
    ~ByteSource() = default;
};

// Takes bytes in order and hands them on.
class ByteSink {
public:
    // Hands all `size` bytes on, as one write where the destination allows.
    // False when they could not all be written.
    virtual bool write(const char* data, std::size_t size) = 0;

protected:
    ~ByteSink() = default;
};

}  // namespace tilegrid
