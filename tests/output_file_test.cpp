// How OutputFile decides and what each plan leaves under the name, against
// a system in memory that reports chosen facts and whose every step can be
// made to fail: the rules row by row, and the fallbacks that real systems
// rarely produce.
#include "platform/output_file.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tilegrid::platform {
namespace {

// One name and what it holds, a new file beside it, and how each step goes.
struct FakeSystem final : FileSystem {
    // What find hands back as the facts of the name: each test starts from existingFile or newFile
    // and changes only the facts its row is about.
    Facts facts;
    // openInPlace turns this into an empty string before writing to it, so in-place writes replace
    // the old text instead of adding to it.
    std::optional<std::string> atName;  // no file when empty
    // createBeside makes it an empty string only when made is Done. keep moves it under the name
    // on Done, and leaves it only on NameHeld, so that openWaiting can read it back. discard
    // always drops it.
    std::optional<std::string> beside;  // the new file, while there is one
    // The order of the Place calls as they happened, with "find" first, compared whole against
    // each row's expected list.
    std::vector<std::string> steps;
    // Raised by each open and lowered by each close, even a close that reports failure. Zero at
    // the end means every opened handle was closed.
    int openFiles = 0;

    // What createBeside reports. Only Done creates the new file and opens a handle to it; any
    // other outcome leaves the handle and the files as they were.
    Made made = Made::Done;
    // A failed close in keep overrides this with Failed, whatever it is set to.
    Kept kept = Kept::Done;  // Done moves the new file over the name
    // Even when true, openWaiting fails if no new file is left beside the name.
    bool keptOpens = true;
    bool inPlaceOpens = true;
    // The handle is still counted as closed; only the result is false.
    bool closeFails = false;
    // Lowered by each write and checked for zero first. For example, 1 lets the first write
    // through and fails the second.
    int writesBeforeFailure = -1;  // -1: none fails

    // Ignores the name: every call reports the same facts and gives a place bound to this system.
    std::unique_ptr<Place> find(const char*, Facts& found) override;
};

// A place in the fake system. Every step except write, read and close is recorded by name, so a
// row's expected steps show which of those steps OutputFile took and in what order.
class FakePlace final : public Place {
public:
    // The place keeps a reference, so the FakeSystem must outlive it.
    explicit FakePlace(FakeSystem& system) : system_(system) {}

    // Handle values that say where a write lands. write sends NewFile to the file beside the name
    // and any other value to the file under the name.
    enum : std::intptr_t { NewFile = 1, AtName = 2, WaitingFile = 3 };

    Made createBeside(Handle& file) override {
        step("create beside");
        if (system_.made == Made::Done) {
            system_.beside = "";
            file = open(NewFile);
        }
        return system_.made;
    }
    // Weighs the close before the outcome. If the new file cannot be closed, nothing is moved over
    // the name and the new file is gone, just as on Failed.
    Kept keep(Handle file) override {
        step("keep");
        const bool closed = close(std::move(file));
        Kept kept = closed ? system_.kept : Kept::Failed;
        if (kept == Kept::Done) system_.atName = system_.beside;
        // Only NameHeld keeps the new file, because that fallback copies it into place afterwards.
        if (kept != Kept::NameHeld) system_.beside.reset();
        return kept;
    }
    // Each successful open rewinds the read position, so the copy starts from the first byte of
    // the new file.
    bool openWaiting(Handle& file) override {
        step("open waiting");
        if (!system_.keptOpens || !system_.beside) return false;
        file = open(WaitingFile);
        read_ = 0;
        return true;
    }
    // Closes a handle only if one is given. The new file is removed whether or not a handle came
    // with it.
    void discard(Handle file) override {
        step("discard");
        if (file) close(std::move(file));
        system_.beside.reset();
    }
    // When refused, the old text stays under the name untouched; when allowed, the name is emptied
    // before any byte is written.
    bool openInPlace(Handle& file) override {
        step("open in place");
        if (!system_.inPlaceOpens) return false;
        system_.atName = "";
        file = open(AtName);
        return true;
    }
    // Once writesBeforeFailure reaches zero, every later write fails too, because the count is no
    // longer lowered.
    bool write(const Handle& file, const char* data, std::size_t size) override {
        if (system_.writesBeforeFailure == 0) return false;
        --system_.writesBeforeFailure;
        std::optional<std::string>& to = file.value() == NewFile ? system_.beside : system_.atName;
        // A write to a file that is not there fails: for example, to the new file after keep or
        // discard has removed it.
        if (!to) return false;
        to->append(data, size);
        return true;
    }
    // Reads only the new file and assumes one exists, which openWaiting has checked. The end of
    // the data shows as a read of zero bytes, with no error.
    ReadResult read(const Handle&, char* buffer, std::size_t capacity) override {
        const std::string& from = *system_.beside;
        const std::size_t size = std::min(capacity, from.size() - read_);
        std::memcpy(buffer, from.data() + read_, size);
        read_ += size;
        return {size, false};
    }
    bool close(Handle file) override {
        // Closing a handle that holds nothing counts as a test failure.
        EXPECT_TRUE(file);
        file.release();
        --system_.openFiles;
        return !system_.closeFails;
    }

private:
    Handle open(std::intptr_t which) {
        ++system_.openFiles;
        return Handle(which);
    }
    void step(const char* name) { system_.steps.push_back(name); }

    FakeSystem& system_;
    // How far into the new file read has got. It is shared by every handle of this place.
    std::size_t read_ = 0;
};

std::unique_ptr<Place> FakeSystem::find(const char*, Facts& found) {
    found = facts;
    steps.push_back("find");
    return std::make_unique<FakePlace>(*this);
}

// An ordinary file, every fact of it known.
Facts existingFile() {
    Facts facts;
    facts.leads = Facts::Leads::File;
    facts.runner = 1000;
    facts.nameHeld = Known::No;
    facts.kind = Facts::Kind::Regular;
    facts.owner = 1000;
    facts.readOnly = Known::No;
    facts.userMayWrite = Known::Yes;
    facts.appendOnly = Known::No;
    facts.heldOpen = Known::No;
    facts.linkCount = 1;
    facts.metadataCarried = Known::Yes;
    facts.hiddenOrSystem = Known::No;
    return facts;
}

// A new file, as a system reports it: nothing of a file is known.
Facts newFile() {
    Facts facts;
    facts.leads = Facts::Leads::NewFile;
    facts.runner = 1000;
    return facts;
}

// A sticky folder that the group may write, owned by user 0. A file owned by 0 or by the runner
// (1000) counts as put there by the folder's owner or by the runner; 1001 is another user.
FolderFacts sharedFolder(bool othersMayWrite) {
    FolderFacts folder;
    folder.sticky = true;
    folder.othersMayWrite = othersMayWrite;
    folder.groupMayWrite = true;
    folder.owner = 0;
    return folder;
}

// Every rule of the table, each shown by facts that it alone decides, and
// what comes just short of it (a rule that is weighed too early, or too
// late, or not at all, fails its row).
TEST(OutputFileRules, EachRuleDecidesItsFacts) {
    struct Row {
        const char* rule;
        Plan plan;
        std::function<void(Facts&)> facts;
        // Picks the starting facts: false starts from newFile instead of existingFile.
        bool exists = true;
    };
    // clang-format off
    const Row rows[] = {
        {"a name that leads nowhere a file could be written", Plan::Refuse,
         [](Facts& f) { f.leads = Facts::Leads::Nowhere; }},
        {"a link whose far end holds no file (none is created there)", Plan::Refuse,
         [](Facts& f) { f.danglingLink = true; }, false},
        {"a link that another user planted in a shared folder", Plan::Refuse,
         [](Facts& f) { f.links = {{1001, FolderFacts{}}, {1001, sharedFolder(true)}}; }},
        {"a regular file or FIFO that another user planted in a shared folder", Plan::Refuse,
         [](Facts& f) {
             // User 1001 is neither the runner nor the folder's owner (0), so the file counts as
             // planted by another user.
             f.folder = sharedFolder(true);
             f.owner = 1001;
         }},
        {"a regular file or FIFO that another user planted in a shared folder", Plan::Refuse,
         [](Facts& f) {
             // Only the group may write this folder, but the system guards such folders, so it
             // still counts as shared.
             f.folder = sharedFolder(false);
             f.folder.groupFoldersGuarded = true;
             f.kind = Facts::Kind::Fifo;
             f.owner = 1001;
         }},
        {"a regular file or FIFO that another user planted in a shared folder", Plan::Refuse,
         [](Facts& f) {
             // A file of unknown kind is refused by the shared-folder rule, which is weighed
             // before the rule for what could not be learned.
             f.folder = sharedFolder(true);
             f.kind = Facts::Kind::Unknown;
             f.owner = 1001;
         }},
        {"a folder", Plan::Refuse, [](Facts& f) { f.kind = Facts::Kind::Folder; }},
        {"a read-only file", Plan::Refuse, [](Facts& f) { f.readOnly = Known::Yes; }},
        // A refusal weighs before what is not known.
        {"a read-only file", Plan::Refuse,
         [](Facts& f) {
             // A link count of 0 stands for a count that could not be learned. That alone would
             // give InPlace, but the read-only refusal is weighed first.
             f.readOnly = Known::Yes;
             f.linkCount = 0;
         }},
        {"a file that the user may not write", Plan::Refuse, [](Facts& f) { f.userMayWrite = Known::No; }},
        {"an append-only or immutable file", Plan::Refuse, [](Facts& f) { f.appendOnly = Known::Yes; }},
        {"a name that cannot be moved over", Plan::InPlace, [](Facts& f) { f.nameHeld = Known::Yes; }},
        {"a name that cannot be moved over", Plan::InPlace, [](Facts& f) { f.nameHeld = Known::Yes; }, false},
        {"a file that another program holds open", Plan::InPlace, [](Facts& f) { f.heldOpen = Known::Yes; }},
        {"a new file", Plan::Replace, [](Facts&) {}, false},
        {"a device or a pipe, which has no content to replace", Plan::InPlace,
         [](Facts& f) { f.kind = Facts::Kind::Other; }},
        {"a device or a pipe, which has no content to replace", Plan::InPlace,
         [](Facts& f) { f.kind = Facts::Kind::Fifo; }},
        {"a file with other names, which would keep the old content", Plan::InPlace,
         [](Facts& f) { f.linkCount = 2; }},
        // A kind and a count of names that a system could not learn; each
        // yes-or-no fact it could not learn follows the table.
        {"a file of which something could not be learned", Plan::InPlace,
         [](Facts& f) { f.kind = Facts::Kind::Unknown; }},
        {"a file of which something could not be learned", Plan::InPlace, [](Facts& f) { f.linkCount = 0; }},
        {"a hidden or system file", Plan::InPlace, [](Facts& f) { f.hiddenOrSystem = Known::Yes; }},
        {"a file whose metadata this system cannot give a new file", Plan::InPlace,
         [](Facts& f) { f.metadataCarried = Known::No; }},
        {"an ordinary file", Plan::Replace, [](Facts&) {}},
        // What the shared-folder rules let through: what the runner or the
        // folder's owner put there, a folder that only its group may write
        // where the system does not guard such folders, and a device.
        {"an ordinary file", Plan::Replace,
         [](Facts& f) {
             // Links in shared folders pass when they are owned by the runner (1000) or by the
             // folder's owner (0).
             f.links = {{1000, sharedFolder(true)}, {0, sharedFolder(true)}};
             f.folder = sharedFolder(true);
         }},
        {"an ordinary file", Plan::Replace,
         [](Facts& f) {
             f.folder = sharedFolder(true);
             f.owner = 0;
         }},
        {"an ordinary file", Plan::Replace,
         [](Facts& f) {
             // A folder only its group may write, with groupFoldersGuarded left at its default, is
             // not treated as shared.
             f.folder = sharedFolder(false);
             f.owner = 1001;
         }},
        {"a device or a pipe, which has no content to replace", Plan::InPlace,
         [](Facts& f) {
             f.folder = sharedFolder(true);
             f.kind = Facts::Kind::Other;
             f.owner = 1001;
         }},
        {"a link that another user planted in a shared folder", Plan::Refuse,
         [](Facts& f) { f.links = {{1001, sharedFolder(true)}}; }, false},
        // A read-only device is written as any device is: the system judges.
        {"a device or a pipe, which has no content to replace", Plan::InPlace,
         [](Facts& f) {
             // The device rule is weighed before the read-only rule, so the write is tried and the
             // system decides.
             f.kind = Facts::Kind::Other;
             f.readOnly = Known::Yes;
         }},
    };
    // clang-format on
    std::vector<Row> table(std::begin(rows), std::end(rows));
    // One more row for each yes-or-no fact, each set to Unknown on an existing file in turn. An
    // unknown nameHeld gives the rule for what could not be learned, not the rule for a name that
    // cannot be moved over.
    for (Known Facts::*fact : {&Facts::nameHeld, &Facts::readOnly, &Facts::userMayWrite, &Facts::appendOnly,
                               &Facts::heldOpen, &Facts::metadataCarried, &Facts::hiddenOrSystem}) {
        table.push_back({"a file of which something could not be learned", Plan::InPlace,
                         [fact](Facts& f) { f.*fact = Known::Unknown; }});
    }
    std::vector<std::string> ruled;
    for (const Row& row : table) {
        Facts facts = row.exists ? existingFile() : newFile();
        row.facts(facts);
        // Compares the rule itself, not only the plan, so two rules with the same plan still fail
        // a row that reaches the wrong one.
        const Rule& rule = ruleFor(facts);
        EXPECT_STREQ(rule.name, row.rule);
        EXPECT_EQ(rule.then, row.plan) << row.rule;
        ruled.push_back(row.rule);
    }
    // Every rule in the table must be named by some row, matched by its text, so a rule that no
    // row reaches fails the test.
    for (std::size_t rule = 0; rule < RuleCount; ++rule) {
        EXPECT_NE(std::find(ruled.begin(), ruled.end(), std::string(Rules[rule].name)), ruled.end())
            << "no row shows the rule for " << Rules[rule].name;
    }
}

// What each plan and each fallback leaves under the name, and that nothing
// stays open or beside it.
TEST(OutputFile, EachPathLeavesTheNameWholeOrAsItWas) {
    struct Row {
        const char* what;
        std::function<void(FakeSystem&)> set;
        bool created;
        bool committed;
        const char* atName;  // nullptr: no file
        std::vector<std::string> steps;
    };
    // clang-format off
    const Row rows[] = {
        {"a replacement", [](FakeSystem&) {}, true, true, "scene", {"find", "create beside", "keep"}},
        {"a new file", [](FakeSystem& s) { s.facts = newFile(); s.atName.reset(); }, true, true, "scene",
         {"find", "create beside", "keep"}},
        {"a refusal", [](FakeSystem& s) { s.facts.readOnly = Known::Yes; }, false, false, "old", {"find"}},
        {"in place", [](FakeSystem& s) { s.facts.linkCount = 2; }, true, true, "scene", {"find", "open in place"}},
        {"in place, the open refused", [](FakeSystem& s) { s.facts.linkCount = 2; s.inPlaceOpens = false; }, false,
         false, "old", {"find", "open in place"}},
        {"in place, a failed close", [](FakeSystem& s) { s.facts.linkCount = 2; s.closeFails = true; }, true, false,
         "scene", {"find", "open in place"}},
        {"what the new file cannot carry", [](FakeSystem& s) { s.made = Made::CannotCarry; }, true, true, "scene",
         {"find", "create beside", "open in place"}},
        {"a folder that takes no new file", [](FakeSystem& s) { s.made = Made::NotAllowed; }, true, true, "scene",
         {"find", "create beside", "open in place"}},
        {"a folder that takes no new file, and no old one", [](FakeSystem& s) {
             // With no old file under the name, there is nothing to write in place, so create
             // fails and the name stays empty.
             s.facts = newFile();
             s.atName.reset();
             s.made = Made::NotAllowed;
         }, false, false, nullptr, {"find", "create beside"}},
        {"no new file can be made", [](FakeSystem& s) { s.made = Made::Failed; }, false, false, "old",
         {"find", "create beside"}},
        {"every temporary name taken", [](FakeSystem& s) { s.made = Made::NameTaken; }, false, false, "old",
         {"find", "create beside"}},
        {"a failed write", [](FakeSystem& s) { s.writesBeforeFailure = 0; }, true, false, "old",
         {"find", "create beside", "discard"}},
        {"the move refused at the end", [](FakeSystem& s) { s.kept = Kept::Failed; }, true, false, "old",
         {"find", "create beside", "keep"}},
        {"a failed close of the new file", [](FakeSystem& s) { s.closeFails = true; }, true, false, "old",
         {"find", "create beside", "keep"}},
        {"a name that would not be moved over: copied in place", [](FakeSystem& s) { s.kept = Kept::NameHeld; },
         true, true, "scene", {"find", "create beside", "keep", "open waiting", "open in place", "discard"}},
        {"... and the whole file cannot be read back", [](FakeSystem& s) {
             // The new file cannot be read back, so the name is never opened and the old text
             // stays.
             s.kept = Kept::NameHeld;
             s.keptOpens = false;
         }, true, false, "old", {"find", "create beside", "keep", "open waiting", "discard"}},
        {"... and the name cannot be opened", [](FakeSystem& s) {
             s.kept = Kept::NameHeld;
             s.inPlaceOpens = false;
         }, true, false, "old", {"find", "create beside", "keep", "open waiting", "open in place", "discard"}},
    };
    // clang-format on
    for (const Row& row : rows) {
        // Labels each failure with the row it came from, because every row runs in the same test.
        SCOPED_TRACE(row.what);
        FakeSystem system;
        system.facts = existingFile();
        system.atName = "old";
        // Applied after the defaults, so a row changes only what it names.
        row.set(system);
        {
            // The inner block destroys the OutputFile before the checks, so its cleanup is part of
            // what they see.
            OutputFile file(system);
            ASSERT_EQ(file.create("cell.pov"), row.created);
            if (row.created) {
                // Two writes, so that "scene" arrives whole only if both land in order; with
                // writesBeforeFailure at 0 the first one already fails.
                file.write("sce", 3);
                file.write("ne", 2);
                EXPECT_EQ(file.commit(), row.committed);
            }
        }
        // A missing file reads as "(none)". In place, the bytes land under the name as they are
        // written, so a failed close still leaves "scene" there.
        EXPECT_EQ(system.atName.value_or("(none)"), row.atName ? row.atName : "(none)");
        EXPECT_FALSE(system.beside) << "a new file left beside the name";
        EXPECT_EQ(system.openFiles, 0);
        EXPECT_EQ(system.steps, row.steps);
    }
}

// Every fallback of the table, each shown by setbacks that it alone
// decides, and the setbacks just short of it: the last try that another
// program's hold or a lock gets, and the one after it.
TEST(OutputFileRules, EachFallbackDecidesItsSetbacks) {
    using What = Setback::What;
    // The last try that a lock is given, from whole pauses within the writer's turn. That try gets
    // TryAgain and the one after it gets Fail.
    const long lastTurn = WriterTurnMs / TurnPauseMs;
    // Each setback gives its kind, a boolean second member and a try count. With FolderRefuses, a
    // false second member turns WriteInPlace into Fail.
    const struct {
        const char* fallback;
        Then then;
        Setback setback;
    } rows[] = {
        // clang-format off
        {"what the new file cannot carry, which the old one keeps when written in place", Then::WriteInPlace,
         {What::CannotCarry, true}},
        {"a folder that takes no new file, over a file that may still be writable", Then::WriteInPlace,
         {What::FolderRefuses, true}},
        {"anything else", Then::Fail, {What::FolderRefuses, false}},
        {"anything else", Then::Fail, {What::NoNewFile, true}},
        {"a name that will not be moved over, once the new file is whole", Then::CopyInPlace, {What::NameHeld, true}},
        {"what the old file carries, which would not merge into the new one", Then::CopyInPlace,
         {What::Unmerged, true}},
        {"an old file moved aside, whose place the new one did not take", Then::PutBackAndFail,
         {What::OldFileMoved, true}},
        {"a file that another program holds, while tries are left", Then::TryAgain, {What::HeldElsewhere, true, 1}},
        {"a file that another program holds, while tries are left", Then::TryAgain,
         {What::HeldElsewhere, true, ReplaceAttempts - 1}},
        {"a file that another program still holds", Then::CopyInPlace, {What::HeldElsewhere, true, ReplaceAttempts}},
        {"a lock on the file, a reader's too, up to WriterTurnMs", Then::TryAgain, {What::Locked, true, 1}},
        {"a lock on the file, a reader's too, up to WriterTurnMs", Then::TryAgain,
         {What::Locked, true, static_cast<int>(lastTurn)}},
        {"anything else", Then::Fail, {What::Locked, true, static_cast<int>(lastTurn) + 1}},
        {"anything else", Then::Fail, {What::Other, true}},
        // clang-format on
    };
    std::vector<std::string> shown;
    for (const auto& row : rows) {
        // The fallback is checked by its name as well as by what it does, so that two fallbacks
        // sharing a Then are told apart.
        const Fallback& fallback = fallbackFor(row.setback);
        EXPECT_STREQ(fallback.name, row.fallback)
            << "setback " << static_cast<int>(row.setback.what) << ", try " << row.setback.tries;
        EXPECT_EQ(fallback.then, row.then) << row.fallback;
        shown.push_back(row.fallback);
    }
    // As with the rules: each fallback in the table must be shown by some row.
    for (std::size_t fallback = 0; fallback < FallbackCount; ++fallback) {
        EXPECT_NE(std::find(shown.begin(), shown.end(), std::string(Fallbacks[fallback].name)), shown.end())
            << "no row shows the fallback for " << Fallbacks[fallback].name;
    }
}

// A file that is not committed is dropped; after a failed write, no write
// goes on and nothing is kept.
TEST(OutputFile, AbandonedOrFailedFilesAreDropped) {
    FakeSystem system;
    system.facts = existingFile();
    system.atName = "old";
    {
        // Dropped without a commit. The OutputFile's destruction must remove the new file and
        // leave "old" under the name.
        OutputFile file(system);
        ASSERT_TRUE(file.create("cell.pov"));
        EXPECT_TRUE(file.write("half", 4));
    }
    EXPECT_EQ(system.atName, "old");
    EXPECT_FALSE(system.beside);

    // The first write goes through and the second fails.
    system.writesBeforeFailure = 1;
    OutputFile file(system);
    ASSERT_TRUE(file.create("cell.pov"));
    EXPECT_TRUE(file.write("a", 1));
    EXPECT_FALSE(file.write("b", 1));
    // The system would accept writes again, so the refusal of "c" must come from OutputFile
    // keeping its own record of the failure.
    system.writesBeforeFailure = -1;
    EXPECT_FALSE(file.write("c", 1)) << "a write after a failed one";
    EXPECT_FALSE(file.commit());
    EXPECT_EQ(system.atName, "old");
    // The earlier failed commit must not let a second one through.
    EXPECT_FALSE(file.commit()) << "a second commit";
    // Checked while file is still in scope, so the failed commit itself must have closed every
    // handle.
    EXPECT_EQ(system.openFiles, 0);
}

}  // namespace
}  // namespace tilegrid::platform
