#include "text/text_source.h"

#include "text/wtf8.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace tilegrid {
namespace {

struct Mark {
    std::string_view bytes;
    TextSource::Form form;
};

constexpr Mark Marks[] = {
    {"\xEF\xBB\xBF", TextSource::Form::Bytes},
    {"\xFF\xFE", TextSource::Form::Utf16LowByteFirst},
    {"\xFE\xFF", TextSource::Form::Utf16HighByteFirst},
};

}  // namespace

ReadResult TextSource::readSome(char* buffer, std::size_t capacity) {
    if (failed_ || (form_ == Form::Unknown && !findForm())) return {0, true};
    if (form_ != Form::Bytes) return readUtf16(buffer, capacity);
    if (begin_ < end_) {
        const std::size_t size = std::min(capacity, end_ - begin_);
        std::memcpy(buffer, raw_ + begin_, size);
        begin_ += size;
        return {size, false};
    }
    if (ended_) return {0, false};
    return file_.readSome(buffer, capacity);
}

// Reads until the first bytes show whether the data starts with a mark: a
// first byte that begins no mark decides at once, and a file that ends
// inside the start of a mark holds no mark but those bytes as data. False
// when a read failed.
bool TextSource::findForm() {
    for (;;) {
        bool mayBeMark = false;
        for (const Mark& mark : Marks) {
            const std::size_t compared = std::min(end_, mark.bytes.size());
            if (std::memcmp(raw_, mark.bytes.data(), compared) != 0) continue;
            if (compared == mark.bytes.size()) {
                form_ = mark.form;
                begin_ = compared;
                return true;
            }
            mayBeMark = true;
        }
        if (!mayBeMark || ended_) {
            form_ = Form::Bytes;
            return true;
        }
        const ReadResult read = file_.readSome(raw_ + end_, sizeof raw_ - end_);
        if (read.failed) {
            failed_ = true;
            return false;
        }
        ended_ = read.size == 0;
        end_ += read.size;
    }
}

// True once at least `count` bytes are held, reading more when there are
// fewer; false when the file ends or fails first.
bool TextSource::hold(std::size_t count) {
    while (end_ - begin_ < count) {
        if (ended_ || failed_) return false;
        std::memmove(raw_, raw_ + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
        const ReadResult read = file_.readSome(raw_ + end_, sizeof raw_ - end_);
        failed_ = read.failed;
        ended_ = !read.failed && read.size == 0;
        end_ += read.size;
    }
    return true;
}

char32_t TextSource::unitAt(std::size_t offset) const {
    const auto first = static_cast<unsigned char>(raw_[begin_ + offset]);
    const auto second = static_cast<unsigned char>(raw_[begin_ + offset + 1]);
    return form_ == Form::Utf16LowByteFirst ? (second << 8) | first : (first << 8) | second;
}

ReadResult TextSource::readUtf16(char* buffer, std::size_t capacity) {
    std::size_t written = 0;
    while (written < capacity) {
        if (encodedBegin_ < encodedEnd_) {
            buffer[written++] = encoded_[encodedBegin_++];
            continue;
        }
        if (!hold(2)) break;
        char32_t codePoint = unitAt(0);
        std::size_t used = 2;
        if (isHighSurrogate(codePoint) && hold(4) && isLowSurrogate(unitAt(2))) {
            codePoint = combineSurrogates(codePoint, unitAt(2));
            used = 4;
        }
        begin_ += used;
        if (codePoint < 0x80) {
            buffer[written++] = static_cast<char>(codePoint);
            continue;
        }
        encodedBegin_ = 0;
        encodedEnd_ = encodeWtf8(codePoint, encoded_);
    }
    // What was decoded goes on first; a failed read is reported by the next
    // call, since failed_ stays set.
    if (written > 0) return {written, false};
    return {0, failed_};
}

}  // namespace tilegrid
