/*
 * Holds LineWriter's slow paths: writing out a full buffer, and splitting a long text into
 * buffer-sized writes.
 */
#include "text/line_writer.h"

#include <algorithm>
#include <cstring>

namespace tilegrid {

void LineWriter::flush() {
    if (!failed_ && length_ > 0 && !sink_.write(buffer_, length_)) failed_ = true;
    length_ = 0;
}

void LineWriter::putInPieces(std::string_view text) {
    while (!text.empty()) {
        // A 1200-byte text put into an empty buffer goes out as 512 and 512, and its last 176
        // bytes stay for the line end.
        if (length_ == Capacity) flush();
        const std::size_t part = std::min(text.size(), Capacity - length_);
        std::memcpy(buffer_ + length_, text.data(), part);
        length_ += part;
        text.remove_prefix(part);
    }
}

}  // namespace tilegrid
