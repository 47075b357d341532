#include "platform/temporary_name.h"

#include <gtest/gtest.h>
#include <set>
#include <string>

namespace tilegrid::platform {
namespace {

bool isLetterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// A stale temporary file, which a stopped run leaves, costs one attempt: every
// attempt of a run tries a name of its own.
TEST(TemporaryName, EveryAttemptTriesANameOfItsOwn) {
    std::set<std::string> names;
    for (unsigned attempt = 0; attempt < TemporaryNameAttempts; ++attempt) {
        const std::string name = temporaryName(attempt);
        ASSERT_EQ(name.size(), 20u) << name;
        EXPECT_EQ(name.substr(0, 10), ".tilegrid-") << name;
        EXPECT_EQ(name.substr(16), ".tmp") << name;
        for (std::size_t i = 10; i < 16; ++i) EXPECT_TRUE(isLetterOrDigit(name[i])) << name;
        names.insert(name);
    }
    EXPECT_EQ(names.size(), TemporaryNameAttempts);
}

}  // namespace
}  // namespace tilegrid::platform
