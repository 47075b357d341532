// The name of the temporary file that a scene is written to before it takes
// its own name, beside it in the same folder.
#pragma once

#include <string>

namespace tilegrid::platform {

// ".tilegrid-" six letters or digits ".tmp": it says what left it, should a
// run be stopped before the rename, and its length does not depend on the
// scene's name, so a scene name as long as the folder allows leaves room
// for it. The letters differ from run to run and from one `attempt` to the
// next; the file is created only when no file has the name, so a clash only
// costs another attempt.
std::string temporaryName(unsigned attempt);

// How many names to try before giving up.
constexpr unsigned TemporaryNameAttempts = 100;

// Calls `tryName` with one temporary name after another while it returns
// NameTaken (a file has that name already), and returns what it returned
// otherwise, or Failed once every attempt found its name taken.
template <typename TryName>
auto withTemporaryName(TryName tryName) {
    using Result = decltype(tryName(std::string()));
    for (unsigned attempt = 0; attempt < TemporaryNameAttempts; ++attempt) {
        const Result result = tryName(temporaryName(attempt));
        if (result != Result::NameTaken) return result;
    }
    return Result::Failed;
}

}  // namespace tilegrid::platform
