// Writing a file whole or not at all, and the rules that decide how.
#pragma once

#include "platform/file_system.h"
#include "text/byte_stream.h"

#include <cstddef>
#include <memory>

namespace tilegrid::platform {

// A file written whole or not at all. The bytes go to a new file in the
// folder of the file that `path` names, and that file takes the name only
// at `commit`, in one step: at every instant the name holds either the file
// that was there before (or none) or the whole new file, which carries
// everything the old one carried (`Place::createBeside` says what). Which
// files are refused and which are written in place instead, as a plain
// truncate and write, `Rules` decides; what follows when a step on the way
// is refused, `Fallbacks`. The manual page's FILES section says both to the
// user.
//
// A name that is a symbolic link leads to the file it points to, which is
// replaced; the link stays. Nothing forces the data to the disk: the promise
// is about the program's own failures and its being stopped at any point,
// not about a power cut.
class OutputFile final : public ByteSink {
public:
    // On this program's own system, or on `system`.
    OutputFile();
    explicit OutputFile(FileSystem& system) : system_(system) {}
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Abandons a file that was not committed.
    ~OutputFile();

    // False when the file cannot be created: the plan is a refusal
    // (`Rules`), or neither a new file nor the old one can be opened.
    // Nothing has changed then.
    bool create(const char* path);
    // False when not every byte was written: an error (a full disk, a
    // file-size limit), a write that took no byte, or no open file. Every
    // later write fails too, and so does `commit`.
    bool write(const char* data, std::size_t size) override;
    // Closes the file and gives it its name. True when every write succeeded,
    // the file closed cleanly and took its name. False otherwise; then the
    // name holds what it held before the file was created, except where the
    // file is written in place, which then holds what was written.
    bool commit();
    // Closes the file and drops it: the name keeps what it held before,
    // except where the file is written in place, which keeps what was
    // written.
    void abandon();

private:
    bool openInPlace();
    bool copyInPlace();

    enum class State {
        None,         // no file
        Replacing,    // a new file beside the name, which takes it at commit
        InPlace,      // the file at the name, emptied
        WriteFailed,  // either, after a write failed
    };
    FileSystem& system_;
    std::unique_ptr<Place> place_;  // where the file goes
    Handle file_;
    State state_ = State::None;
};

// A row of a table of decisions: what it applies to, what follows, and the
// test of whether it applies to a `Case`. A table's rows are weighed in
// order, and the first that applies decides; its last applies to every case.
template <typename Case, typename Outcome>
struct Decision {
    const char* name;
    Outcome then;
    bool (*applies)(const Case& what);
};

// How a file is written.
enum class Plan { Refuse, InPlace, Replace };

using Rule = Decision<Facts, Plan>;

// Every rule, in the order it is weighed; the last applies to every file.
extern const Rule Rules[];
extern const std::size_t RuleCount;

// The first rule that applies to `facts`.
const Rule& ruleFor(const Facts& facts);

// What stands in a file's way once its plan is made, as a system reports
// it from its steps.
struct Setback {
    enum class What {
        CannotCarry,    // the new file cannot carry all that the old one carries
        FolderRefuses,  // the folder takes no new file
        NoNewFile,      // no new file could be made beside the name
        NameHeld,       // at the end, the name would not be moved over
        // Where the old file is moved aside while the new one takes its
        // place (Windows' ReplaceFileW):
        Unmerged,       // nothing moved: what the old file carries would not go to the new one
        OldFileMoved,   // the old file went to its backup name, and the new one did not take its place
        HeldElsewhere,  // another program holds the old file, and may let it go in a moment
        // A write in place:
        Locked,  // a lock on the file, a reader's too, keeps the writers' turn away
        Other,
    };
    What what;
    bool fileAtName = false;  // a file holds the name
    int tries = 1;            // how often the step has been refused, this time among them
};

// What follows a setback.
enum class Then {
    WriteInPlace,    // the old file is written in place instead; nothing was written yet
    CopyInPlace,     // the whole new file is copied into the old one
    TryAgain,        // after a pause
    PutBackAndFail,  // the old file goes back to its name; nothing changed
    Fail,            // nothing changed
};

using Fallback = Decision<Setback, Then>;

// Every fallback, in the order it is weighed; the last applies to every
// setback.
extern const Fallback Fallbacks[];
extern const std::size_t FallbackCount;

// The first fallback that applies to `setback`.
const Fallback& fallbackFor(const Setback& setback);

// How many tries a replacement that another program holds up gets.
constexpr int ReplaceAttempts = 10;

}  // namespace tilegrid::platform
