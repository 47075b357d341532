// How a file is written, on every system: replaced whole by a new file, or
// written in place, or refused. The systems supply the facts and the steps
// (platform/output_file_system.h); the decisions are all here.
//
// A replacement is written beside its name, in the same folder (so that the
// move stays on one file system), and moved over the old file once it is
// whole, as compilers replace their outputs. Where the system can make a
// file without a name, the new file has none until it is whole, so that a
// run stopped on the way leaves nothing behind; a new file then takes its
// own name at once, and a replacement a temporary name that the move takes
// away straight after.
#include "platform/platform.h"

#include "platform/output_file_system.h"
#include "platform/temporary_name.h"

namespace tilegrid::platform {
namespace {

using detail::Found;
using detail::Made;
using detail::Published;

enum class Plan { Refuse, InPlace, Replace };

Plan planFor(const Found& found) {
    // Where a plain open to write the name would be refused, so is the file.
    if (found.refused) return Plan::Refuse;
    // A name that cannot be moved over is written as it is.
    if (found.nameHeld) return Plan::InPlace;
    if (!found.exists) return Plan::Replace;
    // A file that a new one could not stand in for: one whose other names
    // would keep the old content, one that has no content to replace (a
    // device, a pipe), and one whose metadata could not all be read or would
    // not all be kept (which writing in place keeps whole).
    if (found.otherNames) return Plan::InPlace;
    if (found.notRegular) return Plan::InPlace;
    if (found.unreadable) return Plan::InPlace;
    if (found.attributesInPlace) return Plan::InPlace;
    if (found.neverReplaced) return Plan::InPlace;
    return Plan::Replace;
}

// Gives the file being made one temporary name after another until `step`
// takes one, which goes to `taken`.
template <typename Step>
Made takeTemporaryName(std::string& taken, Step step) {
    return withTemporaryName([&](const std::string& name) {
        const Made made = step(name);
        if (made == Made::Done) taken = name;
        return made;
    });
}

}  // namespace

void OutputFile::SiteClose::operator()(detail::OutputSite* site) const { detail::closeSite(site); }

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::create(const char* path) {
    abandon();
    Found found;
    site_.reset(detail::findSite(path, found));
    exists_ = found.exists;
    switch (planFor(found)) {
    case Plan::Refuse:
        abandon();
        return false;
    case Plan::InPlace:
        return openInPlace();
    case Plan::Replace:
        break;
    }
    Made made = detail::openUnnamed(*site_, handle_);
    unnamed_ = made == Made::Done;
    if (made == Made::Unsupported) {
        made = takeTemporaryName(temporary_, [this](const std::string& name) {
            return detail::openNamed(*site_, name, handle_);
        });
    }
    // A folder that takes no new file: the old file, which may still be
    // writable, is written where it is.
    if (made == Made::NotAllowed && exists_) return openInPlace();
    if (made != Made::Done) {
        abandon();
        return false;
    }
    replacing_ = true;
    // Now, before any byte is written: what the new file cannot carry, the
    // old one keeps when it is written in place.
    if (exists_ && !detail::carryOver(*site_, handle_)) return openInPlace();
    return true;
}

// In place: the file itself, emptied, then written. Whatever was made for a
// replacement goes.
bool OutputFile::openInPlace() {
    if (handle_ >= 0) detail::closeFile(handle_);
    handle_ = -1;
    if (!temporary_.empty()) detail::removeName(*site_, temporary_);
    temporary_.clear();
    replacing_ = false;
    unnamed_ = false;
    if (!detail::openInPlace(*site_, handle_)) {
        abandon();
        return false;
    }
    return true;
}

bool OutputFile::write(const char* data, std::size_t size) {
    if (handle_ < 0 || failed_) return false;
    if (detail::writeAll(handle_, data, size)) return true;
    failed_ = true;
    return false;
}

bool OutputFile::commit() {
    if (handle_ < 0) return false;
    bool whole = !failed_;
    if (replacing_ && whole && exists_) whole = detail::seal(*site_, handle_);
    // An unnamed file is named while it is still open. A new one takes its
    // own name at once, and a run stopped after that has left nothing but
    // the file; a replacement, or a new file whose name another run took in
    // the meantime, takes a temporary name that the move takes away.
    bool tookItsName = false;
    if (replacing_ && whole && unnamed_) {
        Made named = exists_ ? Made::NameTaken : detail::nameUnnamed(*site_, handle_, "");
        tookItsName = named == Made::Done;
        if (named == Made::NameTaken) {
            named = takeTemporaryName(temporary_, [this](const std::string& name) {
                return detail::nameUnnamed(*site_, handle_, name);
            });
        }
        whole = named == Made::Done;
    }
    // A file system may report a write that it could not make only at the
    // close; the file then takes no name.
    whole = detail::closeFile(handle_) && whole;
    handle_ = -1;
    if (replacing_ && whole && !temporary_.empty()) {
        switch (detail::publish(*site_, temporary_)) {
        case Published::Done:
            temporary_.clear();
            break;
        case Published::NameHeld:
            whole = copyInPlace();
            break;
        case Published::Failed:
            whole = false;
            break;
        }
    }
    // A new file that took its name before its close failed gives it up
    // again: the name held no file before.
    if (!whole && tookItsName) detail::removeName(*site_, "");
    abandon();
    return whole;
}

// The whole file under its temporary name, copied into a name that would
// not be moved over: written in place after all.
bool OutputFile::copyInPlace() {
    long long source = -1;
    if (!detail::openToRead(*site_, temporary_, source)) return false;
    long long target = -1;
    bool copied = detail::openInPlace(*site_, target);
    char buffer[1 << 16];
    while (copied) {
        const ReadResult got = detail::readSome(source, buffer, sizeof buffer);
        if (got.failed || got.size == 0) {
            copied = !got.failed;
            break;
        }
        copied = detail::writeAll(target, buffer, got.size);
    }
    if (target >= 0) copied = detail::closeFile(target) && copied;
    detail::closeFile(source);
    return copied;
}

void OutputFile::abandon() {
    if (handle_ >= 0) detail::closeFile(handle_);
    handle_ = -1;
    if (!temporary_.empty() && site_) detail::removeName(*site_, temporary_);
    temporary_.clear();
    site_.reset();
    exists_ = false;
    replacing_ = false;
    unnamed_ = false;
    failed_ = false;
}

}  // namespace tilegrid::platform
