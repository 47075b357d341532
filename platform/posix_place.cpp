// The steps on a file that every POSIX system takes the same way, with
// POSIX.1-2008 calls alone: a new file under a temporary name, its move
// over the name, and a write in place.
#include "platform/posix_files.h"

#include "platform/output_file.h"
#include "platform/temporary_name.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <cerrno>
#include <string>

namespace tilegrid::platform::detail {
namespace {

// Moves `temporary` over the target's name: NameHeld where the name itself
// will not be moved over.
Kept moveOver(const Target& target, const std::string& temporary) {
    if (::renameat(target.folder, temporary.c_str(), target.folder, target.name.c_str()) == 0) return Kept::Done;
    // A mount point that the look before could not show, or a name on
    // another file system than its folder.
    return errno == EBUSY || errno == EXDEV ? Kept::NameHeld : Kept::Failed;
}

// Takes the writers' turn on the regular file `fd`: a write lock on the
// whole of it, from the start to the end however far it grows. Another
// run holds that lock only while it writes, and anyone who may read the
// file can take a read lock that keeps it out; so the lock is tried again
// and again for at most WriterTurnMs, never longer. False when the turn did
// not come: the file is then left as it was. A file system that keeps no
// locks is written without one.
bool takeWritersTurn(int fd) {
    for (int tries = 1;;) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd, F_SETLK, &lock) == 0) return true;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EACCES) return true;
        if (fallbackFor({Setback::What::Locked, true, tries++}).then != Then::TryAgain) return false;
        const struct timespec pause { 0, TurnPauseMs * 1'000'000 };
        ::nanosleep(&pause, nullptr);
    }
}

// Readies the open file `fd` for a write in place: a regular file is locked
// (the lock goes with the descriptor) and then emptied; devices and pipes
// have no content to empty. Two runs that write one file in place at once
// so take turns, and the file ends as the whole of one of them. False when
// the turn did not come or the file cannot be emptied.
bool readyInPlace(int fd) {
    struct stat info;
    if (::fstat(fd, &info) != 0) return false;
    if (!S_ISREG(info.st_mode)) return true;
    return takeWritersTurn(fd) && ::ftruncate(fd, 0) == 0;
}

}  // namespace

bool isPermissionError(int error) { return error == EACCES || error == EPERM || error == EROFS; }

Made whyNotMade(int error) {
    if (error == EEXIST) return Made::NameTaken;
    return isPermissionError(error) ? Made::NotAllowed : Made::Failed;
}

// The open never creates: the name held a file when it was looked at, or
// it held none and a new file was refused in its folder, where no open
// would make one. Nor does it follow a link that took the name meanwhile,
// except the kernel's own link that was found there.
bool PosixPlace::openInPlace(Handle& file) {
    const int follow = target.kernelLink ? 0 : O_NOFOLLOW;
    const int fd = ::openat(target.folder, target.name.c_str(), O_WRONLY | O_NOCTTY | follow | O_CLOEXEC);
    if (fd < 0) return false;
    if (!readyInPlace(fd)) {
        closeQuietly(fd);
        return false;
    }
    file = Handle(fd);
    return true;
}

bool PosixPlace::openWaiting(Handle& file) {
    const int fd = ::openat(target.folder, temporary_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    file = Handle(fd);
    return true;
}

void PosixPlace::discard(Handle file) {
    if (file) closeQuietly(static_cast<int>(file.release()));
    if (!temporary_.empty()) ::unlinkat(target.folder, temporary_.c_str(), 0);
    temporary_.clear();
}

bool PosixPlace::write(const Handle& file, const char* data, std::size_t size) {
    return writeAll(fdOf(file), data, size);
}

ReadResult PosixPlace::read(const Handle& file, char* buffer, std::size_t capacity) {
    return readSome(fdOf(file), buffer, capacity);
}

bool PosixPlace::close(Handle file) { return closeFile(static_cast<int>(file.release())); }

Made PosixPlace::createNamed(Handle& file, mode_t mode) {
    return withTemporaryName([&](const std::string& name) {
        const int fd = ::openat(target.folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd < 0) return whyNotMade(errno);
        file = Handle(fd);
        temporary_ = name;
        return Made::Done;
    });
}

Kept PosixPlace::closeAndMove(Handle file) {
    const Kept kept = closeFile(static_cast<int>(file.release())) ? moveOver(target, temporary_) : Kept::Failed;
    if (kept == Kept::Done) temporary_.clear();
    if (kept == Kept::Failed) discard(Handle());
    return kept;
}

}  // namespace tilegrid::platform::detail
