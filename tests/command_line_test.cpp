/*
 * Tests the command-line parser, the help text and the version line by capturing console output in
 * a RecordingSink through a LineWriter. The parse helper prepends the program name, runs
 * parseCommandLine on a pre-filled RunOptions, and returns the status, the console bytes and the
 * options together. The tests cover accepted forms, help and version requests, wrong word counts,
 * and non-digit or over-range repeat words. Every error message ends with the usage text.
 */
#include "app/command_line.h"

#include "tests/memory_streams.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace tilegrid {
namespace {

using testing::RecordingSink;

// Every error message ends with this usage text; all console lines end with CR LF.
const std::string Usage = "tilegrid <crystal file> [<Number x repeat> <Number y repeat>]\r\n\r\n";

struct Parsed {
    ExitStatus status;
    std::string console;
    RunOptions options;
};

// `words` are the command words after the program's own name.
Parsed parse(std::vector<const char*> words) {
    words.insert(words.begin(), "tilegrid");
    RecordingSink sink;
    LineWriter console(sink);
    // Sentinel values show which fields parseCommandLine wrote; on every error below the path
    // stays "unset".
    RunOptions options{"unset", -99, -99};
    const ExitStatus status = parseCommandLine(static_cast<int>(words.size()), words.data(), options, console);
    return {status, sink.bytes(), options};
}

TEST(ParseCommandLine, AcceptsAPathAloneOrWithTwoRepeatWords) {
    struct Case {
        std::vector<const char*> words;
        std::int32_t x, y;
    };
    // A path alone gives repeats of 1 and 1. Leading zeros are allowed, so "007" reads as 7, and
    // 25 digits can still reach INT32_MAX. Zero and empty words read as 0.
    const Case cases[] = {
        {{"quartz.cry"}, 1, 1},
        {{"quartz.cry", "3", "2"}, 3, 2},
        {{"quartz.cry", "007", "0"}, 7, 0},
        {{"quartz.cry", "", ""}, 0, 0},
        {{"quartz.cry", "2147483647", "0000000000000002147483647"}, INT32_MAX, INT32_MAX},
    };
    for (const Case& c : cases) {
        const Parsed parsed = parse(c.words);
        EXPECT_EQ(parsed.status, ExitStatus::Success);
        EXPECT_EQ(parsed.console, "");
        EXPECT_STREQ(parsed.options.crystalPath, "quartz.cry");
        // The word count tells the failing case apart in the message.
        EXPECT_EQ(parsed.options.xRepeat, c.x) << c.words.size();
        EXPECT_EQ(parsed.options.yRepeat, c.y) << c.words.size();
    }
}

TEST(ParseCommandLine, OnlyTheExactWordAloneAsksForHelpOrVersion) {
    struct Case {
        std::vector<const char*> words;
        Request request;
    };
    // A request needs argc of exactly 2. Even then, the crystal path below is set to the word
    // itself.
    const Case cases[] = {
        {{"--help"}, Request::Help},
        {{"-h"}, Request::Help},
        {{"--version"}, Request::Version},
        // Every other word names a crystal file; so does "/?" on the POSIX
        // systems that the unit tests run on.
        {{"./--help"}, Request::Conversion},
        {{"/?"}, Request::Conversion},
        {{"--HELP"}, Request::Conversion},
        {{"-help"}, Request::Conversion},
        {{"--help="}, Request::Conversion},
        {{"--help "}, Request::Conversion},
        {{"-V"}, Request::Conversion},
        {{"-v"}, Request::Conversion},
        {{"--version2"}, Request::Conversion},
        {{"--help", "3", "2"}, Request::Conversion},
        {{"--version", "0", "0"}, Request::Conversion},
    };
    for (const Case& c : cases) {
        const Parsed parsed = parse(c.words);
        EXPECT_EQ(parsed.status, ExitStatus::Success) << c.words[0];
        EXPECT_EQ(parsed.console, "") << c.words[0];
        EXPECT_EQ(parsed.options.request, c.request) << c.words[0] << " " << c.words.size();
        EXPECT_STREQ(parsed.options.crystalPath, c.words[0]);
    }
    // With a wrong number of words the words are not looked at.
    EXPECT_EQ(parse({"--help", "3"}).status, ExitStatus::UsageError);
    EXPECT_EQ(parse({"--version", "x", "2"}).status, ExitStatus::NonIntegerRepeat);
}

TEST(ParseCommandLine, HelpIsTheUsageThenShortCrLfLines) {
    RecordingSink sink;
    LineWriter console(sink);
    printHelp(console);
    const std::string help = sink.bytes();
    // The help starts with the exact usage text, its blank line included.
    ASSERT_EQ(help.substr(0, Usage.size()), Usage);
    // Lines that fit an 80-column console without wrapping, each ended by
    // CR LF, and no stray CR or LF within them.
    std::size_t lines = 0;
    // Each pass takes the bytes up to the next CR LF and moves past it. For example, "ab\r\n\r\n"
    // yields "ab" and "", two lines; trailing bytes without CR LF fail the assertion.
    for (std::size_t start = 0; start < help.size(); ++lines) {
        const std::size_t end = help.find("\r\n", start);
        ASSERT_NE(end, std::string::npos) << "unterminated line at byte " << start;
        const std::string line = help.substr(start, end - start);
        EXPECT_LT(line.size(), 80u) << line;
        EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << line;
        start = end + 2;
    }
    // More than the two lines of the usage text alone.
    EXPECT_GT(lines, 2u);
    for (const char* topic : {"repeat", "povray", "man tilegrid", "tilegrid.html"}) {
        EXPECT_NE(help.find(topic), std::string::npos) << topic;
    }
}

TEST(ParseCommandLine, VersionIsTheBuildsOwn) {
    RecordingSink sink;
    LineWriter console(sink);
    printVersion(console);
    // The version comes from the build's TILEGRID_EXPECTED_VERSION, so the output must match it
    // byte for byte.
    EXPECT_EQ(sink.bytes(), std::string("tilegrid ") + TILEGRID_EXPECTED_VERSION + "\r\n");
}

TEST(ParseCommandLine, RejectsAWrongNumberOfWords) {
    // Each wrong count has its own message. The four-word and six-word cases begin with a blank
    // line.
    EXPECT_EQ(parse({}).console, "No crystal file specified!\r\n" + Usage);
    EXPECT_EQ(parse({}).status, ExitStatus::UsageError);
    EXPECT_EQ(parse({"a.cry", "3"}).console, "Too few parameters (or maybe too many!)\r\n" + Usage);
    EXPECT_EQ(parse({"a.cry", "3"}).status, ExitStatus::UsageError);
    for (std::vector<const char*> words :
         {std::vector<const char*>{"a", "1", "2", "3"}, {"a", "1", "2", "3", "4", "5"}}) {
        const Parsed parsed = parse(words);
        EXPECT_EQ(parsed.console, "\r\nToo many parameters!\r\n" + Usage);
        EXPECT_EQ(parsed.status, ExitStatus::UsageError);
        EXPECT_STREQ(parsed.options.crystalPath, "unset");
    }
}

TEST(ParseCommandLine, NoArgumentsAtAllCountAsTooMany) {
    // An argc of 0, with only the terminating null in argv, is reported the same way as four or
    // more words.
    const char* const none[] = {nullptr};
    RecordingSink sink;
    LineWriter console(sink);
    RunOptions options;
    EXPECT_EQ(parseCommandLine(0, none, options, console), ExitStatus::UsageError);
    EXPECT_EQ(sink.bytes(), "\r\nToo many parameters!\r\n" + Usage);
}

TEST(ParseCommandLine, RepeatWordsMustBeAllDigits) {
    // Signs, points, exponents, spaces, bytes above 127, and '/' and ':' (the characters on either
    // side of the digits) are all refused. With "99999999999" and "y", the non-digit word wins
    // over the range check.
    const std::vector<std::vector<const char*>> cases = {
        {"a.cry", "-1", "2"},  {"a.cry", "+2", "2"},  {"a.cry", "1.5", "2"},  {"a.cry", "2x", "2"},
        {"a.cry", "1e3", "2"}, {"a.cry", "1 2", "2"}, {"a.cry", "3", "\xb2"}, {"a.cry", "3", "\xd9\xa3"},
        {"a.cry", "3", "/"},   {"a.cry", "3", ":"},   {"a.cry", "x", "y"},    {"a.cry", "99999999999", "y"},
    };
    for (const auto& words : cases) {
        const Parsed parsed = parse(words);
        EXPECT_EQ(parsed.status, ExitStatus::NonIntegerRepeat) << words[1] << " " << words[2];
        EXPECT_EQ(parsed.console, "Non integer value!\r\n" + Usage) << words[1] << " " << words[2];
        EXPECT_STREQ(parsed.options.crystalPath, "unset");
    }
}

// 2147483648 is INT32_MAX + 1. 4294967297 is 2^32 + 1, which would read as 1 if cut to 32 bits.
TEST(ParseCommandLine, RepeatValuesAbove32BitsAreRefused) {
    const std::vector<std::vector<const char*>> cases = {
        {"a.cry", "2147483648", "1"},
        {"a.cry", "1", "4294967297"},
        {"a.cry", "99999999999999999999999", "99999999999"},
    };
    for (const auto& words : cases) {
        const Parsed parsed = parse(words);
        EXPECT_EQ(parsed.status, ExitStatus::NonIntegerRepeat) << words[1] << " " << words[2];
        // These share the status of non-digit words; only the message tells them apart.
        EXPECT_EQ(parsed.console, "Repeat value too large!\r\n" + Usage) << words[1] << " " << words[2];
    }
}

}  // namespace
}  // namespace tilegrid
