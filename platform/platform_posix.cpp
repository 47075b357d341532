// The platform layer on POSIX systems, Linux among them. Files are plain
// byte streams here; the program writes its CR LF line ends itself. A
// directory cannot be opened as a file, as on Windows. How an output file
// is written is in output_file_linux.cpp and output_file_posix.cpp; the
// steps on open files that both use are here.
#include "platform/platform.h"

#include "platform/output_file_system.h"
#include "platform/posix_files.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

namespace tilegrid::platform {
namespace {

// Set when the process started without standard output and it could not be
// pointed at /dev/null: descriptor 1 may then become a file's.
bool standardOutputMissing = false;
bool standardErrorMissing = false;

int fdOf(long long handle) { return static_cast<int>(handle); }

using detail::closeQuietly;

}  // namespace

void prepareProcess() {
    // A reader of standard output that has gone away must not end the run:
    // the scene file is still written and the exit status is still ours.
    std::signal(SIGPIPE, SIG_IGN);
    // Nor must a file-size limit: a write beyond it then fails with EFBIG,
    // and is reported like a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    // Keep the standard descriptors taken, so that a file the program opens
    // can never become its standard output. Where one cannot be taken,
    // nothing is written to the descriptor that standard output or standard
    // error would be.
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
        const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
        if (opened == fd) continue;
        if (opened >= 0) closeQuietly(opened);
        if (fd == STDOUT_FILENO) standardOutputMissing = true;
        if (fd == STDERR_FILENO) standardErrorMissing = true;
    }
}

bool isPlatformHelpWord(std::string_view) { return false; }

InputFile::~InputFile() { close(); }

bool InputFile::open(const char* path) {
    close();
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat info;
    if (::fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        closeQuietly(fd);
        return false;
    }
    handle_ = fd;
    return true;
}

ReadResult InputFile::readSome(char* buffer, std::size_t capacity) {
    if (handle_ < 0) return {0, true};
    return detail::readSome(handle_, buffer, capacity);
}

void InputFile::close() {
    if (handle_ < 0) return;
    closeQuietly(fdOf(handle_));
    handle_ = -1;
}

bool StandardOutput::write(const char* data, std::size_t size) {
    return !standardOutputMissing && detail::writeAll(STDOUT_FILENO, data, size);
}

bool StandardError::write(const char* data, std::size_t size) {
    return !standardErrorMissing && detail::writeAll(STDERR_FILENO, data, size);
}

namespace detail {
namespace {

// The rest of writeAll, after a first write that `put` bytes or an error.
// A write cut short by a signal is taken up again. A write that takes no
// byte makes no progress and would be retried forever, so it fails like any
// other.
[[gnu::noinline]] bool writeRest(int fd, const char* data, std::size_t size, ssize_t put) {
    for (;;) {
        if (put > 0) {
            data += static_cast<std::size_t>(put);
            size -= static_cast<std::size_t>(put);
        } else if (put == 0 || errno != EINTR) {
            return size == 0;
        }
        if (size == 0) return true;
        put = ::write(fd, data, size);
    }
}

}  // namespace

// The usual write takes every byte at once, and returns with no loop.
bool writeAll(long long handle, const char* data, std::size_t size) {
    const ssize_t put = ::write(fdOf(handle), data, size);
    if (static_cast<std::size_t>(put) == size) return true;
    return writeRest(fdOf(handle), data, size, put);
}

ReadResult readSome(long long handle, char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t got = ::read(fdOf(handle), buffer, capacity);
        if (got >= 0) return {static_cast<std::size_t>(got), false};
        if (errno != EINTR) return {0, true};
    }
}

// After close, the descriptor is gone whatever the result; EINTR says only
// that the close was cut short, not that a write was lost.
bool closeFile(long long handle) { return ::close(fdOf(handle)) == 0 || errno == EINTR; }

bool isPermissionError(int error) { return error == EACCES || error == EPERM || error == EROFS; }

Made whyNotMade(int error) {
    if (error == EEXIST) return Made::NameTaken;
    return isPermissionError(error) ? Made::NotAllowed : Made::Failed;
}

bool refusesWriting(int folder, const char* name, const struct stat& info) {
    constexpr mode_t AnyWriteBit = S_IWUSR | S_IWGRP | S_IWOTH;
    return S_ISDIR(info.st_mode) ||
           (S_ISREG(info.st_mode) && ((info.st_mode & AnyWriteBit) == 0 || ::faccessat(folder, name, W_OK, 0) != 0));
}

namespace {

// Takes a write lock on the whole of the regular file `fd`, from the start
// to the end however far it grows, waiting only while a writer holds one: a
// writer may write the file anyway. A read lock, which anyone who may read
// the file can take, never makes the run wait; the file is then written at
// once and without the lock, as a plain open and write would write it.
// Neither does a file system that keeps no locks.
void lockAgainstWriters(int fd) {
    for (;;) {
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (::fcntl(fd, F_SETLK, &lock) == 0) return;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EACCES) return;
        // One lock that stands in the way, a classic or an open file
        // description's; F_UNLCK where it went meanwhile.
        if (::fcntl(fd, F_GETLK, &lock) != 0 || lock.l_type == F_RDLCK) return;
        if (lock.l_type == F_WRLCK) {
            const struct timespec turn {0, 10'000'000};
            ::nanosleep(&turn, nullptr);
        }
    }
}

}  // namespace

bool readyInPlace(int fd) {
    struct stat info;
    bool ready = ::fstat(fd, &info) == 0;
    if (ready && S_ISREG(info.st_mode)) {
        lockAgainstWriters(fd);
        ready = ::ftruncate(fd, 0) == 0;
    }
    if (!ready) closeQuietly(fd);
    return ready;
}

}  // namespace detail

}  // namespace tilegrid::platform
