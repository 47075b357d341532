// How a file is written, on every system: replaced whole by a new file, or
// written in place, or refused. The systems report facts and take steps
// (platform/file_system.h); every rule is decided here, once, in the table
// below.
//
// A replacement is written beside its name, in the same folder (so that the
// move stays on one file system), and takes the name once it is whole, as
// compilers replace their outputs.
#include "platform/output_file.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tilegrid::platform {
namespace {

bool isGuarded(const FolderFacts& folder, bool groupFoldersToo) {
    return folder.sticky && (folder.othersMayWrite || (groupFoldersToo && folder.groupMayWrite));
}

// In a sticky folder that others may write (/tmp, say), where other users
// can plant names, the kernel protects a program from what they planted: it
// follows a symbolic link only when the link belongs to the program's user
// or to the folder's owner (fs.protected_symlinks), and refuses to open for
// creating a regular file or a FIFO that belongs to neither
// (fs.protected_regular, fs.protected_fifos). Those rules hold here as at
// their setting 1 whatever the system's settings, and at 2 where the system
// is set so (sticky folders that their group may write).
bool followsPlantedLink(const Facts& facts) {
    for (const LinkFacts& link : facts.links) {
        if (isGuarded(link.folder, false) && link.owner != facts.runner && link.owner != link.folder.owner) return true;
    }
    return false;
}

bool isPlantedFile(const Facts& facts) {
    const bool guarded =
        facts.kind == Facts::Kind::Regular || facts.kind == Facts::Kind::Fifo || facts.kind == Facts::Kind::Unknown;
    return guarded && isGuarded(facts.folder, facts.folder.groupFoldersGuarded) && facts.owner != facts.runner &&
           facts.owner != facts.folder.owner;
}

bool isFile(const Facts& facts) { return facts.leads == Facts::Leads::File; }

bool isRegular(const Facts& facts) { return isFile(facts) && facts.kind == Facts::Kind::Regular; }

bool isUnknown(const Facts& f) {
    const Known facts[] = {f.nameHeld, f.readOnly,        f.userMayWrite,  f.appendOnly,
                           f.heldOpen, f.metadataCarried, f.hiddenOrSystem};
    return f.kind == Facts::Kind::Unknown || f.linkCount == 0 ||
           std::find(std::begin(facts), std::end(facts), Known::Unknown) != std::end(facts);
}

bool is(const Setback& setback, Setback::What what) { return setback.what == what; }

template <typename Case, typename Outcome, std::size_t Count>
const Decision<Case, Outcome>& firstThatApplies(const Decision<Case, Outcome> (&table)[Count], const Case& what) {
    std::size_t row = 0;
    while (row + 1 < Count && !table[row].applies(what)) ++row;
    return table[row];
}

}  // namespace

// Every rule, in the order it is weighed; the first that applies decides.
// A refusal changes nothing; a file written in place is emptied and written
// as a plain open and write would write it; a replacement is a new file
// that takes the name once it is whole.
const Rule Rules[] = {
    {"a name that leads nowhere a file could be written", Plan::Refuse,
     [](const Facts& f) { return f.leads == Facts::Leads::Nowhere; }},
    {"a link whose far end holds no file (none is created there)", Plan::Refuse,
     [](const Facts& f) { return f.danglingLink; }},
    {"a link that another user planted in a shared folder", Plan::Refuse, followsPlantedLink},
    {"a regular file or FIFO that another user planted in a shared folder", Plan::Refuse,
     [](const Facts& f) { return isFile(f) && isPlantedFile(f); }},
    {"a folder", Plan::Refuse, [](const Facts& f) { return isFile(f) && f.kind == Facts::Kind::Folder; }},
    // A file without any write permission is read-only, as on Windows, also
    // for a user (root) whom the system would let write it.
    {"a read-only file", Plan::Refuse, [](const Facts& f) { return isRegular(f) && f.readOnly == Known::Yes; }},
    {"a file that the user may not write", Plan::Refuse,
     [](const Facts& f) { return isRegular(f) && f.userMayWrite == Known::No; }},
    {"an append-only or immutable file", Plan::Refuse,
     [](const Facts& f) { return isFile(f) && f.appendOnly == Known::Yes; }},
    {"a name that cannot be moved over", Plan::InPlace, [](const Facts& f) { return f.nameHeld == Known::Yes; }},
    // It may let go in a moment, or let a plain open write it.
    {"a file that another program holds open", Plan::InPlace,
     [](const Facts& f) { return isFile(f) && f.heldOpen == Known::Yes; }},
    {"a new file", Plan::Replace, [](const Facts& f) { return !isFile(f); }},
    // What a new file could not stand in for.
    {"a device or a pipe, which has no content to replace", Plan::InPlace,
     [](const Facts& f) { return f.kind == Facts::Kind::Fifo || f.kind == Facts::Kind::Other; }},
    // The system that opens it judges, as for a plain open.
    {"a file of which something could not be learned", Plan::InPlace, isUnknown},
    {"a file with other names, which would keep the old content", Plan::InPlace,
     [](const Facts& f) { return f.linkCount > 1; }},
    {"a hidden or system file", Plan::InPlace, [](const Facts& f) { return f.hiddenOrSystem == Known::Yes; }},
    {"a file whose metadata this system cannot give a new file", Plan::InPlace,
     [](const Facts& f) { return f.metadataCarried == Known::No; }},
    {"an ordinary file", Plan::Replace, [](const Facts&) { return true; }},
};

const std::size_t RuleCount = std::size(Rules);

const Rule& ruleFor(const Facts& facts) { return firstThatApplies(Rules, facts); }

// Every fallback, in the order it is weighed; the first that applies
// decides. A new file that cannot be made, or whose folder refuses it,
// leaves the old file to be written where it is, as a plain open would
// write it; once the whole new file is made, a name that will not take it
// gets a copy of it. Another program's hold and a lock are waited out for
// a bounded while, never longer.
const Fallback Fallbacks[] = {
    {"what the new file cannot carry, which the old one keeps when written in place", Then::WriteInPlace,
     [](const Setback& s) { return is(s, Setback::What::CannotCarry); }},
    {"a folder that takes no new file, over a file that may still be writable", Then::WriteInPlace,
     [](const Setback& s) { return is(s, Setback::What::FolderRefuses) && s.fileAtName; }},
    {"a name that will not be moved over, once the new file is whole", Then::CopyInPlace,
     [](const Setback& s) { return is(s, Setback::What::NameHeld); }},
    {"what the old file carries, which would not merge into the new one", Then::CopyInPlace,
     [](const Setback& s) { return is(s, Setback::What::Unmerged); }},
    {"an old file moved aside, whose place the new one did not take", Then::PutBackAndFail,
     [](const Setback& s) { return is(s, Setback::What::OldFileMoved); }},
    {"a file that another program holds, while tries are left", Then::TryAgain,
     [](const Setback& s) { return is(s, Setback::What::HeldElsewhere) && s.tries < ReplaceAttempts; }},
    {"a file that another program still holds", Then::CopyInPlace,
     [](const Setback& s) { return is(s, Setback::What::HeldElsewhere); }},
    // Another run locks the file only while it writes; a reader's lock
    // would keep a run that waited for it waiting for ever.
    {"a lock on the file, a reader's too, up to WriterTurnMs", Then::TryAgain,
     [](const Setback& s) { return is(s, Setback::What::Locked) && s.tries * TurnPauseMs <= WriterTurnMs; }},
    {"anything else", Then::Fail, [](const Setback&) { return true; }},
};

const std::size_t FallbackCount = std::size(Fallbacks);

const Fallback& fallbackFor(const Setback& setback) { return firstThatApplies(Fallbacks, setback); }

OutputFile::OutputFile() : OutputFile(realFileSystem()) {}

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::create(const char* path) {
    abandon();
    Facts facts;
    place_ = system_.find(path, facts);
    switch (ruleFor(facts).then) {
    case Plan::Refuse:
        abandon();
        return false;
    case Plan::InPlace:
        return openInPlace();
    case Plan::Replace:
        break;
    }
    const Made made = place_->createBeside(file_);
    if (made == Made::Done) {
        state_ = State::Replacing;
        return true;
    }
    const Setback::What what = made == Made::CannotCarry  ? Setback::What::CannotCarry
                               : made == Made::NotAllowed ? Setback::What::FolderRefuses
                                                          : Setback::What::NoNewFile;
    if (fallbackFor({what, isFile(facts)}).then == Then::WriteInPlace) return openInPlace();
    abandon();
    return false;
}

bool OutputFile::openInPlace() {
    if (!place_->openInPlace(file_)) {
        abandon();
        return false;
    }
    state_ = State::InPlace;
    return true;
}

bool OutputFile::write(const char* data, std::size_t size) {
    if (state_ != State::Replacing && state_ != State::InPlace) return false;
    if (place_->write(file_, data, size)) return true;
    state_ = State::WriteFailed;
    return false;
}

bool OutputFile::commit() {
    bool whole = false;
    switch (state_) {
    case State::None:
        return false;
    case State::WriteFailed:
        break;
    case State::InPlace:
        whole = place_->close(std::move(file_));
        state_ = State::None;
        break;
    case State::Replacing:
        switch (place_->keep(std::move(file_))) {
        case Kept::Done:
            whole = true;
            state_ = State::None;
            break;
        // The whole file waits beside the name, which abandon drops.
        case Kept::NameHeld:
            whole = fallbackFor({Setback::What::NameHeld, true}).then == Then::CopyInPlace && copyInPlace();
            break;
        case Kept::Failed:
            state_ = State::None;
            break;
        }
        break;
    }
    abandon();
    return whole;
}

// The whole new file, copied into a name that would not be moved over:
// written in place after all.
bool OutputFile::copyInPlace() {
    Handle source;
    if (!place_->openWaiting(source)) return false;
    Handle target;
    bool copied = place_->openInPlace(target);
    char buffer[1 << 16];
    while (copied) {
        const ReadResult got = place_->read(source, buffer, sizeof buffer);
        if (got.failed || got.size == 0) {
            copied = !got.failed;
            break;
        }
        copied = place_->write(target, buffer, got.size);
    }
    if (target) copied = place_->close(std::move(target)) && copied;
    place_->close(std::move(source));
    return copied;
}

void OutputFile::abandon() {
    if (place_ && state_ != State::None) place_->discard(std::move(file_));
    place_.reset();
    state_ = State::None;
}

}  // namespace tilegrid::platform
