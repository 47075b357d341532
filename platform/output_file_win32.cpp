// How an output file is written on Windows: a new file under a temporary
// name in the same folder, which ReplaceFileW puts in the old file's place,
// giving it what the old file carried (its security, attributes, streams,
// encryption, compression, creation time, short name and object
// identifier); MoveFileExW gives a new file its name.
#include "platform/output_file.h"
#include "platform/temporary_name.h"
#include "platform/win32_files.h"
#include "text/wtf8.h"

#include <memory>
#include <string>
#include <utility>

namespace tilegrid::platform::detail {
namespace {

// The attributes that the new file is made with, so that it has them also
// where ReplaceFileW does not merge them. Read-only files are refused and
// hidden or system files are written in place, so what is left to carry is
// whether the file is to be archived and whether it is to be indexed.
constexpr DWORD CarriedAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The part of `path` up to and including its last folder separator, or its
// drive in a name such as C:cell.pov: the temporary file goes there, so that
// the replacement stays within one folder.
std::string folderPartOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator != std::string::npos) return path.substr(0, separator + 1);
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return "";
}

// Where a name that is a link (a symbolic link, or one through a junction)
// leads: the path of the file at its far end, which is written while the
// link stays a link, as on Linux. False for a link that leads to no file: a
// file is never created at a link's far end.
bool finalPathOf(std::wstring& wide, std::string& name) {
    const HANDLE target = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target == INVALID_HANDLE_VALUE) return false;
    std::wstring final(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(target, final.data(), static_cast<DWORD>(final.size()), 0);
    if (length >= final.size()) {
        final.resize(length);
        length = GetFinalPathNameByHandleW(target, final.data(), static_cast<DWORD>(final.size()), 0);
    }
    CloseHandle(target);
    if (length == 0 || length >= final.size()) return false;
    final.resize(length);
    wide = final;
    name = wtf8FromUtf16(std::u16string(final.begin(), final.end()));
    return true;
}

// True for a name of an alternate data stream of a file ("notes.txt:cell.pov"):
// a colon in the last name, past a drive's. A stream is part of its file
// and cannot be moved over.
bool isStreamName(const std::string& path) {
    std::size_t start = path.find_last_of("\\/");
    start = start == std::string::npos ? (path.size() >= 2 && path[1] == ':' ? 2 : 0) : start + 1;
    return path.find(':', start) != std::string::npos;
}

// The longest name of one folder entry, in UTF-16 units, on every file
// system that Windows writes (NTFS, FAT with long names, exFAT, ReFS).
constexpr std::size_t LongestEntryName = 255;

// What a name that shows no file is, found without making anything there: a
// new scene is written under a temporary name and takes its own only once
// it is whole, so nothing may stand under it before. The name is free only
// where the system reports no file (a missing folder, a name it finds
// invalid, and every other error refuse it) and the folder lists no entry
// under it (one that the system shows as no file is a link that leads
// nowhere). A name longer than a folder entry may be, and a device's name
// (NUL.POV, COM1.POV on the versions that reserve them, whose full path
// is then the device's), would otherwise be refused only at the end, after
// the whole scene was written.
enum class NewName { Free, Refused, DanglingLink };

NewName lookAtNewName(const std::wstring& path, DWORD whyNoFile) {
    if (whyNoFile != ERROR_FILE_NOT_FOUND) return NewName::Refused;
    const std::size_t separator = path.find_last_of(L"\\/");
    const std::size_t nameStart = separator == std::wstring::npos ? 0 : separator + 1;
    if (path.size() - nameStart > LongestEntryName) return NewName::Refused;
    std::wstring full(MAX_PATH, L'\0');
    const DWORD length = GetFullPathNameW(path.c_str(), static_cast<DWORD>(full.size()), full.data(), nullptr);
    if (length > 0 && length < full.size() && full.compare(0, 4, L"\\\\.\\") == 0) return NewName::Refused;
    WIN32_FIND_DATAW entry;
    const HANDLE search = FindFirstFileW(path.c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE) {
        FindClose(search);
        return NewName::DanglingLink;
    }
    return GetLastError() == ERROR_FILE_NOT_FOUND ? NewName::Free : NewName::DanglingLink;
}

// Why ReplaceFileW refused, by its error. The errors of a file that another
// program holds open, which it may close in a moment, are held elsewhere.
Setback::What setbackOf(DWORD error) {
    switch (error) {
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT:
        return Setback::What::Unmerged;
    case ERROR_UNABLE_TO_MOVE_REPLACEMENT_2:
        return Setback::What::OldFileMoved;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_ACCESS_DENIED:
    case ERROR_UNABLE_TO_REMOVE_REPLACED:
        return Setback::What::HeldElsewhere;
    default:
        return Setback::What::Other;
    }
}

// How long apart a replacement that another program holds up is tried.
constexpr DWORD ReplacePauseMs = 50;

// Takes the writers' turn on `file`: an exclusive lock on the whole of it.
// Another run holds one only while it writes, but a reader's lock, shared
// or exclusive, can keep it out for as long as the reader likes, and while
// any lock lasts every write into its range would fail; so the lock is
// tried again and again for at most WriterTurnMs, never longer. False when
// the turn did not come: the file is then left as it was. A file whose
// system keeps no locks is written without.
bool takeWritersTurn(HANDLE file) {
    for (int tries = 1;; ++tries) {
        OVERLAPPED whole{};
        if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD, MAXDWORD, &whole)) {
            return true;
        }
        if (GetLastError() != ERROR_LOCK_VIOLATION) return true;
        if (fallbackFor({Setback::What::Locked, true, tries}).then != Then::TryAgain) return false;
        Sleep(static_cast<DWORD>(TurnPauseMs));
    }
}

class WindowsPlace final : public Place {
public:
    WindowsPlace(const char* path, Facts& facts);

    Made createBeside(Handle& file) override;
    Kept keep(Handle file) override;
    bool openWaiting(Handle& file) override;
    void discard(Handle file) override;
    bool openInPlace(Handle& file) override;
    bool write(const Handle& file, const char* data, std::size_t size) override {
        return writeAll(handleOf(file), data, size);
    }
    ReadResult read(const Handle& file, char* buffer, std::size_t capacity) override {
        return readSome(handleOf(file), buffer, capacity);
    }
    bool close(Handle file) override { return CloseHandle(reinterpret_cast<HANDLE>(file.release())) != 0; }

private:
    std::wstring pathOf(const std::string& temporary) const {
        std::wstring path;
        // The folder's part of a name that passed widePath, and ASCII.
        widePath((folderPartOf(name_) + temporary).c_str(), path);
        return path;
    }
    Kept publish();

    std::string name_;   // as given, or the path at a link's far end
    std::wstring wide_;  // the same, for the wide calls
    bool exists_ = false;
    DWORD attributes_ = 0;   // the old file's
    std::string temporary_;  // the new file's name
};

WindowsPlace::WindowsPlace(const char* path, Facts& facts) {
    facts.leads = Facts::Leads::Nowhere;
    name_ = path;
    if (!widePath(path, wide_)) return;
    DWORD attributes = GetFileAttributesW(wide_.c_str());
    const DWORD whyNoFile = attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_SUCCESS;
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (!finalPathOf(wide_, name_)) {
            facts.leads = Facts::Leads::NewFile;
            facts.danglingLink = true;
            return;
        }
        attributes = GetFileAttributesW(wide_.c_str());
    }
    exists_ = attributes != INVALID_FILE_ATTRIBUTES;
    attributes_ = attributes;
    facts.nameHeld = known(isStreamName(name_));
    if (!exists_) {
        const NewName look = facts.nameHeld == Known::Yes ? NewName::Free : lookAtNewName(wide_, whyNoFile);
        if (look != NewName::Refused) facts.leads = Facts::Leads::NewFile;
        facts.danglingLink = look == NewName::DanglingLink;
        return;
    }
    facts.leads = Facts::Leads::File;
    facts.kind = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? Facts::Kind::Folder : Facts::Kind::Regular;
    // The attribute is the program's own rule: a file system that lets a
    // privileged user write anything would otherwise lose the file.
    facts.readOnly = known((attributes & FILE_ATTRIBUTE_READONLY) != 0);
    // A plain write keeps a hidden or system file's attributes, which a new
    // file made with them would need asked for by name.
    facts.hiddenOrSystem = known((attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0);
    facts.appendOnly = Known::No;
    facts.metadataCarried = Known::Yes;
    // A replacement deletes the old file and the user meant to write it, so
    // both are asked for at once; where that is refused, each alone tells
    // why: the user may not write the file, or may write but not delete it
    // (its name cannot be moved over), or another program holds it open
    // without letting it be deleted.
    constexpr DWORD share = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    HANDLE probe = CreateFileW(wide_.c_str(), DELETE | FILE_WRITE_DATA, share, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    const DWORD whyNotBoth = probe == INVALID_HANDLE_VALUE ? GetLastError() : ERROR_SUCCESS;
    facts.heldOpen = known(whyNotBoth == ERROR_SHARING_VIOLATION || whyNotBoth == ERROR_LOCK_VIOLATION);
    if (facts.heldOpen == Known::Yes) return;
    if (probe == INVALID_HANDLE_VALUE) {
        probe =
            CreateFileW(wide_.c_str(), FILE_WRITE_DATA, share, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (probe == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_ACCESS_DENIED) facts.userMayWrite = Known::No;
            return;
        }
        facts.nameHeld = Known::Yes;
    }
    facts.userMayWrite = Known::Yes;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(probe, &info)) facts.linkCount = info.nNumberOfLinks;
    if (!isFileOnDisk(probe)) facts.kind = Facts::Kind::Other;
    CloseHandle(probe);
}

// ReplaceFileW carries what the old file has, at the end.
Made WindowsPlace::createBeside(Handle& file) {
    const DWORD carried = exists_ ? attributes_ & CarriedAttributes : 0;
    return withTemporaryName([&](const std::string& name) {
        const HANDLE made = CreateFileW(pathOf(name).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                        carried != 0 ? carried : FILE_ATTRIBUTE_NORMAL, nullptr);
        if (made != INVALID_HANDLE_VALUE) {
            file = handleFrom(made);
            temporary_ = name;
            return Made::Done;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) return Made::NameTaken;
        return error == ERROR_ACCESS_DENIED ? Made::NotAllowed : Made::Failed;
    });
}

Kept WindowsPlace::keep(Handle file) {
    const Kept kept = close(std::move(file)) ? publish() : Kept::Failed;
    if (kept == Kept::Done) temporary_.clear();
    if (kept == Kept::Failed) discard(Handle());
    return kept;
}

// The old file moves to a backup name of its own and goes once the new one
// has its name. Without a backup name, a replacement that fails half way
// leaves the old file under a name that nobody knows; with one, it is put
// back. A replacement that cannot merge what the old file carries fails
// before anything moves, and the file is then written in place.
Kept WindowsPlace::publish() {
    const std::wstring replacement = pathOf(temporary_);
    if (!exists_) {
        return MoveFileExW(replacement.c_str(), wide_.c_str(), MOVEFILE_REPLACE_EXISTING) != 0 ? Kept::Done
                                                                                               : Kept::Failed;
    }
    std::wstring backup;
    const Made named = withTemporaryName([&](const std::string& name) {
        backup = pathOf(name);
        return GetFileAttributesW(backup.c_str()) == INVALID_FILE_ATTRIBUTES ? Made::Done : Made::NameTaken;
    });
    if (named != Made::Done) return Kept::Failed;
    for (int attempt = 1;; ++attempt) {
        if (ReplaceFileW(wide_.c_str(), replacement.c_str(), backup.c_str(), 0, nullptr, nullptr)) {
            DeleteFileW(backup.c_str());
            return Kept::Done;
        }
        switch (fallbackFor({setbackOf(GetLastError()), true, attempt}).then) {
        case Then::TryAgain:
            Sleep(ReplacePauseMs);
            break;
        case Then::CopyInPlace:
            return Kept::NameHeld;
        case Then::PutBackAndFail:
            MoveFileExW(backup.c_str(), wide_.c_str(), 0);
            return Kept::Failed;
        case Then::WriteInPlace:
        case Then::Fail:
            return Kept::Failed;
        }
    }
}

bool WindowsPlace::openWaiting(Handle& file) {
    const HANDLE opened = CreateFileW(pathOf(temporary_).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return false;
    file = handleFrom(opened);
    return true;
}

void WindowsPlace::discard(Handle file) {
    if (file) close(std::move(file));
    if (!temporary_.empty()) DeleteFileW(pathOf(temporary_).c_str());
    temporary_.clear();
}

// An existing file is opened, locked and emptied, keeping its attributes
// (hidden and system among them, which CREATE_ALWAYS with other attributes
// would refuse); a new one is created. Either fails, leaving the file as it
// was, when another program locks it, a reader holds a lock on it, or the
// name is a folder's. The lock, which goes with the handle, makes two runs
// that write one file in place at once take turns, so that the file ends as
// the whole of one of them.
bool WindowsPlace::openInPlace(Handle& file) {
    const HANDLE opened = CreateFileW(wide_.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      exists_ ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return false;
    // A file written to a device would be reported as written while no file
    // holds it. A device has no content that the open could have lost.
    bool ready = isFileOnDisk(opened);
    if (ready && exists_) ready = takeWritersTurn(opened) && SetEndOfFile(opened) != 0;
    if (!ready) {
        CloseHandle(opened);
        return false;
    }
    file = handleFrom(opened);
    return true;
}

}  // namespace
}  // namespace tilegrid::platform::detail

namespace tilegrid::platform {

FileSystem& realFileSystem() {
    static FileSystemOf<detail::WindowsPlace> system;
    return system;
}

}  // namespace tilegrid::platform
