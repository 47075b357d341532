// How a file is written, on every system: replaced whole by a new file, or
// written in place, or refused. The systems report facts and take steps
// (platform/file_system.h); every rule is decided here, once, in the table
// below.
//
// A replacement is written beside its name, in the same folder (so that the
// move stays on one file system), and takes the name once it is whole, as
// compilers replace their outputs.
#include "platform/output_file.h"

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
    const bool guarded = facts.kind == Facts::Kind::Regular || facts.kind == Facts::Kind::Fifo;
    return guarded && isGuarded(facts.folder, facts.folder.groupFoldersGuarded) && facts.owner != facts.runner &&
           facts.owner != facts.folder.owner;
}

bool isFile(const Facts& facts) { return facts.leads == Facts::Leads::File; }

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
    {"a read-only file", Plan::Refuse,
     [](const Facts& f) { return isFile(f) && f.kind == Facts::Kind::Regular && !f.anyWriteBit; }},
    {"a file that the user may not write", Plan::Refuse,
     [](const Facts& f) { return isFile(f) && f.kind == Facts::Kind::Regular && !f.userMayWrite; }},
    {"an append-only or immutable file", Plan::Refuse, [](const Facts& f) { return isFile(f) && f.appendOnly; }},
    {"a name that cannot be moved over", Plan::InPlace, [](const Facts& f) { return f.nameHeld; }},
    {"a new file", Plan::Replace, [](const Facts& f) { return !isFile(f); }},
    // What a new file could not stand in for.
    {"a device or a pipe, which has no content to replace", Plan::InPlace,
     [](const Facts& f) { return f.kind != Facts::Kind::Regular; }},
    {"a file with other names, which would keep the old content", Plan::InPlace,
     [](const Facts& f) { return f.linkCount > 1; }},
    {"a file whose metadata could not all be read", Plan::InPlace, [](const Facts& f) { return !f.metadataRead; }},
    {"a hidden or system file", Plan::InPlace, [](const Facts& f) { return f.hiddenOrSystem; }},
    {"a file whose metadata this system cannot give a new file", Plan::InPlace,
     [](const Facts& f) { return !f.metadataCarried; }},
    {"an ordinary file", Plan::Replace, [](const Facts&) { return true; }},
};

const std::size_t RuleCount = std::size(Rules);

const Rule& ruleFor(const Facts& facts) {
    std::size_t rule = 0;
    while (rule + 1 < RuleCount && !Rules[rule].applies(facts)) ++rule;
    return Rules[rule];
}

// A file that another program holds is tried again for a while, then
// written in place, where a plain open would write it. Only a replacement
// that moved the old file and then stopped has anything to put back.
AfterRefusal afterRefusedReplacement(ReplaceRefusal refusal, int attempt) {
    switch (refusal) {
    case ReplaceRefusal::Unmerged:
        return AfterRefusal::WriteInPlace;
    case ReplaceRefusal::OldFileMoved:
        return AfterRefusal::PutBackAndFail;
    case ReplaceRefusal::HeldElsewhere:
        return attempt < ReplaceAttempts ? AfterRefusal::TryAgain : AfterRefusal::WriteInPlace;
    case ReplaceRefusal::Other:
        break;
    }
    return AfterRefusal::Fail;
}

OutputFile::OutputFile() : OutputFile(realFileSystem()) {}

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::create(const char* path) {
    abandon();
    Facts facts;
    place_ = system_.find(path, facts);
    switch (ruleFor(facts).plan) {
    case Plan::Refuse:
        abandon();
        return false;
    case Plan::InPlace:
        return openInPlace();
    case Plan::Replace:
        break;
    }
    switch (place_->createBeside(file_)) {
    case Made::Done:
        state_ = State::Replacing;
        return true;
    // What the new file cannot carry, the old one keeps when it is written in
    // place; and a folder that takes no new file leaves the old file, which
    // may still be writable, to be written where it is.
    case Made::CannotCarry:
        return openInPlace();
    case Made::NotAllowed:
        if (isFile(facts)) return openInPlace();
        break;
    case Made::NameTaken:
    case Made::Failed:
        break;
    }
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
            whole = copyInPlace();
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
    if (!place_->openKept(source)) return false;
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
