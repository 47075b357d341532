// What the POSIX files of the platform layer share: the rules and steps
// that the Linux and the portable output files both follow.
#pragma once

#include "platform/output_file_system.h"

#include <sys/stat.h>
#include <unistd.h>

namespace tilegrid::platform::detail {

inline void closeQuietly(int fd) {
    // After close, the descriptor is gone whatever the result, even on EINTR.
    ::close(fd);
}

// An error that says the program may not do what it tried, rather than that
// it failed.
bool isPermissionError(int error);

// What an open of a new file of a name that failed with `error` means.
Made whyNotMade(int error);

// True where an existing file (`name` in `folder`, seen as `info`) is not
// to be written: a folder, and a regular file that is read-only. A file
// without any write permission bit is read-only, as on Windows, also for a
// user (root) whom the kernel would let write it; so is one that the user
// may not write.
bool refusesWriting(int folder, const char* name, const struct stat& info);

// Readies the open file `fd` for a write in place: a regular file is locked
// (the lock goes with the descriptor) and then emptied; devices and pipes
// have no content to empty. Two runs that write one file in place at once
// so take turns, and the file ends as the whole of one of them. Only a
// writer's lock is waited on: where a reader's lock stands in the way, or
// the file system keeps no locks, the file is written without. False when
// the file cannot be emptied; the descriptor is then closed.
bool readyInPlace(int fd);

}  // namespace tilegrid::platform::detail
