// The line writer at the edges of its buffer: lines shorter than it go out
// in one write, longer ones in pieces no longer than the buffer, and no
// byte is lost or repeated.
#include "text/line_writer.h"

#include "scene/number_format.h"
#include "tests/memory_streams.h"

#include <gtest/gtest.h>
#include <string>

namespace tilegrid {
namespace {

using testing::RecordingSink;

// Every length from empty to past three buffers, so that the text, a number
// made in place and the CR LF each fall on and beside every buffer edge.
TEST(LineWriter, LinesOfEveryLengthArriveWhole) {
    for (std::size_t length = 0; length <= 3 * LineWriter::Capacity + 20; ++length) {
        const std::string text(length, 'a');
        RecordingSink sink;
        LineWriter out(sink);
        writeLine(out, text, -1.17549e-38f, text);
        writeLine(out, "next");
        const std::string line = text + "-1.17549e-38" + text + "\r\n";
        ASSERT_EQ(sink.bytes(), line + "next\r\n") << "line of " << length << " + " << length << " bytes";
        // A line that fits the buffer is one write; the next line starts a
        // write of its own either way.
        if (line.size() <= LineWriter::Capacity) {
            EXPECT_EQ(sink.writes.size(), 2u) << length;
        }
        EXPECT_EQ(sink.writes.back(), "next\r\n") << length;
        // The buffer is all there is: no piece is longer than it.
        for (const std::string& piece : sink.writes) {
            ASSERT_LE(piece.size(), LineWriter::Capacity) << "line of " << length << " + " << length << " bytes";
        }
    }
}

TEST(LineWriter, NothingIsWrittenAfterAFailedWrite) {
    RecordingSink sink(1);
    LineWriter out(sink);
    writeLine(out, "first");
    EXPECT_FALSE(out.failed());
    writeLine(out, std::string(2 * LineWriter::Capacity, 'b'));
    writeLine(out, "third");
    EXPECT_TRUE(out.failed());
    EXPECT_EQ(sink.bytes(), "first\r\n");
    EXPECT_EQ(sink.attempts, 2u);
}

}  // namespace
}  // namespace tilegrid
