// The text source's own buffer handling, which the reader's tables cannot
// see: no read of the file may reach past the source's buffer, and no read
// of the source may hand on more than it was asked for.
#include "text/text_source.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace tilegrid {
namespace {

// Hands out `bytes`, the first read `firstPiece` bytes at most and every
// later one as much as asked, as a pipe may; fails the test when a read is
// asked to fill memory outside [`begin`, `end`).
class BoundedSource final : public ByteSource {
public:
    BoundedSource(std::string bytes, std::size_t firstPiece) : bytes_(std::move(bytes)), piece_(firstPiece) {}

    void bound(const void* begin, const void* end) {
        begin_ = static_cast<const char*>(begin);
        end_ = static_cast<const char*>(end);
    }

    ReadResult readSome(char* buffer, std::size_t capacity) override {
        EXPECT_TRUE(buffer >= begin_ && capacity <= static_cast<std::size_t>(end_ - buffer))
            << "a read of " << capacity << " bytes at " << (buffer - begin_) << " reaches past the source's "
            << (end_ - begin_) << " bytes";
        const std::size_t size = std::min({capacity, piece_, bytes_.size() - at_});
        bytes_.copy(buffer, size, at_);
        at_ += size;
        piece_ = bytes_.size();
        return {size, false};
    }

private:
    std::string bytes_;
    std::size_t piece_;
    std::size_t at_ = 0;
    const char* begin_ = nullptr;
    const char* end_ = nullptr;
};

std::string utf16LowByteFirst(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (const char16_t unit : text) bytes += std::string{static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
    return bytes;
}

// Everything the source hands on, asked for `capacity` bytes at a time.
std::string readAll(TextSource& text, std::size_t capacity) {
    std::string out;
    std::vector<char> buffer(capacity + 1);
    for (;;) {
        buffer[capacity] = '#';
        const ReadResult read = text.readSome(buffer.data(), capacity);
        EXPECT_FALSE(read.failed);
        EXPECT_LE(read.size, capacity);
        EXPECT_EQ(buffer[capacity], '#') << "a byte written past the " << capacity << " asked for";
        if (read.failed || read.size == 0 || read.size > capacity) return out;
        out.append(buffer.data(), read.size);
    }
}

// UTF-16 text several buffers long, of nothing but pairs of surrogates, so
// that wherever a buffer ends, one pair is cut in two; once after a unit
// that shifts them by one. A first read of one byte, as from a pipe, leaves
// the rest of the mark to the next read.
TEST(TextSource, ReadsOfTheFileStayInsideItsBuffer) {
    const std::u16string pair = u"\U0001F48E";
    for (const std::u16string lead : {u"", u"a"}) {
        std::u16string text = lead;
        for (int i = 0; i < 12000; ++i) text += pair;
        std::string expected(lead.begin(), lead.end());
        for (int i = 0; i < 12000; ++i) expected += "\xf0\x9f\x92\x8e";
        for (const std::size_t firstPiece : {std::size_t{1}, std::size_t{1} << 20}) {
            BoundedSource file(utf16LowByteFirst(text), firstPiece);
            auto source = std::make_unique<TextSource>(file);
            file.bound(source.get(), source.get() + 1);
            EXPECT_EQ(readAll(*source, 16 * 1024), expected) << lead.size() << " " << firstPiece;
        }
    }
}

// A character of several UTF-8 bytes that does not fit goes on in the next
// read, however little each read asks for.
TEST(TextSource, HandsOnNoMoreThanAskedFor) {
    const std::u16string text = u"Si \u0141\u00f3d\u017a \U0001F48E \xd800 \u6c34";
    const std::string expected =
        "Si \xc5\x81\xc3\xb3"
        "d\xc5\xba \xf0\x9f\x92\x8e \xed\xa0\x80 \xe6\xb0\xb4";
    for (std::size_t capacity = 1; capacity <= 5; ++capacity) {
        BoundedSource file(utf16LowByteFirst(text), 1 << 20);
        auto source = std::make_unique<TextSource>(file);
        file.bound(source.get(), source.get() + 1);
        EXPECT_EQ(readAll(*source, capacity), expected) << "asked for " << capacity << " at a time";
    }
}

}  // namespace
}  // namespace tilegrid
