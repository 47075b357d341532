// The splitting of a launcher's command line into words, as a shell would
// split it.
#include "tests/program_runner.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <string>
#include <vector>

namespace tilegrid::testing {
namespace {

// Quotes are removed, single quotes keep everything literally, and inside double quotes a
// backslash escapes only ", \, $ and newline. A backslash-newline joins lines. $, ~, * and
// backticks are never expanded, and # starts a comment only at the start of a word.
TEST(CommandWords, SplitsAsAShellWould) {
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {}},
        {" \t ", {}},
        {"wine", {"wine"}},
        {"  qemu-arm-static\t-L /usr/arm-linux-gnueabihf ", {"qemu-arm-static", "-L", "/usr/arm-linux-gnueabihf"}},
        {"a 'b c' d", {"a", "b c", "d"}},
        {"'' \"\" x", {"", "", "x"}},
        {"'a\"b\\c'", {"a\"b\\c"}},
        {"\"a'b\\\"c\\\\d\\e\\$f\"", {"a'b\"c\\d\\e$f"}},
        {"a\\ b \\'c \\\\", {"a b", "'c", "\\"}},
        {"pre'fix'\"ed\"post", {"prefixedpost"}},
        {"$HOME ~ * `x`", {"$HOME", "~", "*", "`x`"}},
        {"a \\\nb \"c\\\nd\"", {"a", "b", "cd"}},
        {"'a\nb' \"c\nd\"", {"a\nb", "c\nd"}},
        {"sh -c 'echo \"$1\"' x#y # a comment", {"sh", "-c", "echo \"$1\"", "x#y"}},
    };
    for (const auto& [line, words] : cases) EXPECT_EQ(commandWords(line), words) << line;
}

// Unclosed quotes, a trailing backslash, an unquoted newline, and the operators |, ;, &, >, ( and
// ) all throw std::invalid_argument.
TEST(CommandWords, RefusesWhatASimpleCommandCannotHold) {
    const std::string lines[] = {
        "a 'b", "a \"b", "a \"b\\\"", "a\\", "a\nb", "a | b", "a;b", "a &", "a > b", "(a)", "# a\nb",
    };
    for (const std::string& line : lines) EXPECT_THROW(commandWords(line), std::invalid_argument) << line;
}

}  // namespace
}  // namespace tilegrid::testing
