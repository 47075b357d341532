// What the POSIX files of the platform layer share: descriptors, and the
// walk of a path a name at a time that both the Linux and the portable
// output files take.
#pragma once

#include "platform/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <string>

namespace tilegrid::platform::detail {

inline int fdOf(const Handle& handle) { return static_cast<int>(handle.value()); }

inline void closeQuietly(int fd) {
    // After close, the descriptor is gone whatever the result, even on EINTR.
    ::close(fd);
}

// An error that says the program may not do what it tried, rather than that
// it failed.
bool isPermissionError(int error);

// What an open of a new file of a name that failed with `error` means.
Made whyNotMade(int error);

// Where a path leads on a POSIX system: the folder (AT_FDCWD or a descriptor
// of its own, which the destructor closes) and the name in it, after every
// symbolic link on the way, and what is there.
struct Target {
    Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    ~Target();

    int folder = AT_FDCWD;
    std::string name;
    struct stat info {};  // the file's, when one holds the name
    // The name is a link of the kernel's own, whose text names no file
    // (Linux's /proc/self/fd/1 of a pipe reads "pipe:[1234]"): an open
    // follows it to the pipe, socket or device itself, and `info` is that.
    bool kernelLink = false;
};

// Walks `path` a name at a time, as the kernel resolves it, so that every
// symbolic link on the way, in the folders too, is seen: fills `facts` with
// where it leads, every link passed and the folder that holds the file
// (looked at where a file holds the name), and `target` with where that is.
void findTarget(const char* path, Target& target, Facts& facts);

// Facts about the existing file `target` that every POSIX system reports:
// its kind, owner, write permission and link count, and the Windows facts
// that no POSIX file has.
void describeFile(const Target& target, Facts& facts);

// Where a file goes on a POSIX system, and the steps that every POSIX
// system takes the same way. What differs, making the new file and giving
// it the name, is each system's own.
class PosixPlace : public Place {
public:
    bool openWaiting(Handle& file) override;
    void discard(Handle file) override;
    bool openInPlace(Handle& file) override;
    bool write(const Handle& file, const char* data, std::size_t size) override;
    ReadResult read(const Handle& file, char* buffer, std::size_t capacity) override;
    bool close(Handle file) override;

    Target target;

protected:
    // A new file under a temporary name beside the target, of mode `mode`.
    Made createNamed(Handle& file, mode_t mode);
    // Closes the whole new file and moves its temporary name over the
    // target's.
    Kept closeAndMove(Handle file);

    std::string temporary_;  // the new file's name, while it has a temporary one
};

// The rest of writeAll, after a first write that `put` bytes or an error.
bool writeRest(int fd, const char* data, std::size_t size, ssize_t put);

// The usual write takes every byte at once, and returns with no loop and no
// further call: a scene makes one for each of its lines.
inline bool writeAll(int fd, const char* data, std::size_t size) {
    const ssize_t put = ::write(fd, data, size);
    return static_cast<std::size_t>(put) == size || writeRest(fd, data, size, put);
}
ReadResult readSome(int fd, char* buffer, std::size_t capacity);
// False when the system reports a write that it could not make.
bool closeFile(int fd);

}  // namespace tilegrid::platform::detail
