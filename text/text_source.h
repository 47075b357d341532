// The bytes of a text file (a crystal file, a CIF) as its reader takes
// them, whatever byte-order mark the file starts with. Editors on Windows
// often write one: Notepad saves UTF-8 with the mark EF BB BF, and
// PowerShell 5's ">" writes UTF-16 with the mark FF FE. Read as bytes, the
// mark would become part of the first field (a crystal's atom count) and
// fail it, and a UTF-16 file would be a zero byte after each character.
#pragma once

#include "text/byte_stream.h"

#include <cstddef>

namespace tilegrid {

// Hands on the bytes of `file`:
// - after the UTF-8 mark EF BB BF at the start, the bytes that follow it;
// - after a UTF-16 mark at the start (FF FE: the low byte of each unit
//   first; FE FF: the high byte first), the text as UTF-8: a unit below 128
//   is that byte, any other character its UTF-8 bytes (a surrogate without
//   its partner, its own three bytes). A unit cut off by the end of the
//   data is dropped, so the data ends before it;
// - anything else unchanged. A mark anywhere but at the start is data.
// A failed read of the file is handed on as one.
class TextSource final : public ByteSource {
public:
    explicit TextSource(ByteSource& file) : file_(file) {}
    TextSource(const TextSource&) = delete;
    TextSource& operator=(const TextSource&) = delete;

    ReadResult readSome(char* buffer, std::size_t capacity) override;

    enum class Form { Unknown, Bytes, Utf16LowByteFirst, Utf16HighByteFirst };

private:
    bool findForm();
    bool hold(std::size_t count);
    char32_t unitAt(std::size_t offset) const;
    ReadResult readUtf16(char* buffer, std::size_t capacity);

    ByteSource& file_;
    Form form_ = Form::Unknown;
    bool ended_ = false;   // the file has reported the end of its data
    bool failed_ = false;  // a read of the file has failed
    // Bytes read from the file and not yet handed on: raw_[begin_, end_).
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    // The UTF-8 bytes of one character of UTF-16 text that did not fit
    // into the caller's buffer: encoded_[encodedBegin_, encodedEnd_).
    char encoded_[4] = {};
    std::size_t encodedBegin_ = 0;
    std::size_t encodedEnd_ = 0;
    // As large as the reader's own buffer, so that reading a file without a
    // mark takes the same reads of the file as it would without this source.
    char raw_[16 * 1024];
};

}  // namespace tilegrid
