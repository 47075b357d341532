// Line output: a line is assembled in a small fixed buffer and handed to its
// sink at the line end, ended by CR LF on every platform. One write per
// line, and nothing of the output is held once its line is complete. The
// writer knows bytes and lines only; what a number looks like is for the
// code that writes it to say (see scene/number_format.h).
#pragma once

#include "text/byte_stream.h"

#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>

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

    // Ends the line at `end`, which lies in room taken for the line with two
    // bytes to spare: appends CR LF there and hands the line to the sink.
    void endLineAt(char* end) {
        end[0] = '\r';
        end[1] = '\n';
        if (!failed_ && !sink_.write(buffer_, static_cast<std::size_t>(end + 2 - buffer_))) failed_ = true;
        length_ = 0;
    }

private:
    void putInPieces(std::string_view text);
    void flush();

    ByteSink& sink_;
    std::size_t length_ = 0;
    bool failed_ = false;
    char buffer_[Capacity];
};

// Appends CR LF and hands the line to the sink at once.
inline void endLine(LineWriter& out) { out.endLineAt(out.room(2)); }

inline void put(LineWriter& out, std::string_view text) { out.put(text); }

// The most bytes that a part of type Part can take, where that is known when
// the program is built: `value`, declared for a string literal here and
// beside other types' users (the scene's numbers, say), each with a
// `putAt(LineRoom, at, part)` that writes the part at `at`, within that many
// bytes, and returns the end of its text.
template <typename Part>
struct MaxBytes {};

template <std::size_t N>
struct MaxBytes<char[N]> {
    static constexpr std::size_t value = N - 1;
};

struct LineRoom {};

template <std::size_t N>
char* putAt(LineRoom, char* at, const char (&text)[N]) {
    std::memcpy(at, text, N - 1);
    return at + (N - 1);
}

template <typename Part, typename = void>
struct HasMaxBytes : std::false_type {};

template <typename Part>
struct HasMaxBytes<Part, std::void_t<decltype(MaxBytes<Part>::value)>> : std::true_type {};

// The most bytes that all of the parts can take, or 0 when a part's is not
// known or the sum does not fit in a line's buffer beside its CR LF.
template <typename... Parts>
constexpr std::size_t mostBytes() {
    if constexpr ((HasMaxBytes<Parts>::value && ...)) {
        constexpr std::size_t sum = (std::size_t{0} + ... + MaxBytes<Parts>::value);
        return sum + 2 <= LineWriter::Capacity ? sum : 0;
    } else {
        return 0;
    }
}

// Puts every part in order, then ends the line. A part is text, or any value
// for which a `put(LineWriter&, value)` is declared beside its type's users
// (the scene's numbers, say). A line whose parts all have a known most size
// takes its room once, and its parts are written into it unchecked.
template <typename... Parts>
void writeLine(LineWriter& out, const Parts&... parts) {
    if constexpr (sizeof...(Parts) > 0 && mostBytes<Parts...>() > 0) {
        char* at = out.room(mostBytes<Parts...>() + 2);
        ((at = putAt(LineRoom{}, at, parts)), ...);
        out.endLineAt(at);
    } else {
        (put(out, parts), ...);
        endLine(out);
    }
}

}  // namespace tilegrid
