// Line output: a line is assembled in a small fixed buffer and handed to its
// sink at the line end, ended by CR LF on every platform. One write per
// line, and nothing of the output is held once its line is complete. The
// writer knows bytes and lines only; what a number looks like is for the
// code that writes it to say (see scene/number_format.h).
#pragma once

#include "platform/byte_stream.h"

#include <cstddef>
#include <cstring>
#include <string_view>

namespace tilegrid {

class LineWriter {
public:
    // Longer than any line of a scene file and than the console's fixed
    // lines; a longer line (one that quotes a long path) is handed on in
    // pieces.
    static constexpr std::size_t Capacity = 512;

    explicit LineWriter(ByteSink& sink) : sink_(sink) {}
    LineWriter(const LineWriter&) = delete;
    LineWriter& operator=(const LineWriter&) = delete;

    void put(std::string_view text) {
        if (text.size() <= Capacity - length_) {
            std::memcpy(buffer_ + length_, text.data(), text.size());
            length_ += text.size();
        } else {
            putInPieces(text);
        }
    }

    // Room for `size` (at most Capacity) more bytes of the line, for text
    // made in place; `extendTo` then takes the bytes up to `end` into the line.
    char* room(std::size_t size) {
        if (Capacity - length_ < size) flush();
        return buffer_ + length_;
    }
    void extendTo(const char* end) { length_ = static_cast<std::size_t>(end - buffer_); }

    // True once a write to the sink has failed. From then on nothing more is
    // written, so the output stops at the first failed write.
    bool failed() const { return failed_; }

    // Appends CR LF and hands the line to the sink at once.
    friend void endLine(LineWriter& out);

private:
    void putInPieces(std::string_view text);
    void flush();

    ByteSink& sink_;
    std::size_t length_ = 0;
    bool failed_ = false;
    char buffer_[Capacity];
};

void endLine(LineWriter& out);

inline void put(LineWriter& out, std::string_view text) { out.put(text); }

// Puts every part in order, then ends the line. A part is text, or any value
// for which a `put(LineWriter&, value)` is declared beside its type's users
// (the scene's numbers, say).
template <typename... Parts>
void writeLine(LineWriter& out, const Parts&... parts) {
    (put(out, parts), ...);
    endLine(out);
}

}  // namespace tilegrid
