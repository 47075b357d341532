// The platform layer on POSIX systems, Linux among them. Files are plain
// byte streams here; the program writes its CR LF line ends itself. A
// directory cannot be opened as a file, as on Windows. How an output file
// is written is in output_file_linux.cpp and output_file_posix.cpp, on what
// posix_target.cpp finds; the steps on open files that all use are here.
#include "platform/platform.h"

#include "platform/posix_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>

namespace tilegrid::platform {
namespace {

// Set when the process started without standard output and it could not be
// pointed at /dev/null: descriptor 1 may then become a file's.
bool standardOutputMissing = false;
bool standardErrorMissing = false;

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
    handle_ = Handle(fd);
    return true;
}

ReadResult InputFile::readSome(char* buffer, std::size_t capacity) {
    if (!handle_) return {0, true};
    return detail::readSome(detail::fdOf(handle_), buffer, capacity);
}

bool InputFile::isFileAt(const char* path) const {
    struct stat open {
    }, named{};
    return handle_ && ::fstat(detail::fdOf(handle_), &open) == 0 && ::stat(path, &named) == 0 &&
           open.st_dev == named.st_dev && open.st_ino == named.st_ino;
}

void InputFile::close() {
    if (handle_) closeQuietly(static_cast<int>(handle_.release()));
}

bool StandardOutput::write(const char* data, std::size_t size) {
    return !standardOutputMissing && detail::writeAll(STDOUT_FILENO, data, size);
}

bool StandardError::write(const char* data, std::size_t size) {
    return !standardErrorMissing && detail::writeAll(STDERR_FILENO, data, size);
}

namespace detail {

// A write cut short by a signal is taken up again. A write that takes no
// byte makes no progress and would be retried forever, so it fails like any
// other.
bool writeRest(int fd, const char* data, std::size_t size, ssize_t put) {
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

ReadResult readSome(int fd, char* buffer, std::size_t capacity) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer, capacity);
        if (got >= 0) return {static_cast<std::size_t>(got), false};
        if (errno != EINTR) return {0, true};
    }
}

// After close, the descriptor is gone whatever the result; EINTR says only
// that the close was cut short, not that a write was lost.
bool closeFile(int fd) { return ::close(fd) == 0 || errno == EINTR; }

}  // namespace detail

}  // namespace tilegrid::platform
