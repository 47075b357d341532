// What the POSIX files of the platform layer share.
#pragma once

namespace tilegrid::platform::detail {

// Readies the open file `fd` for a write in place: a regular file is locked
// (the lock goes with the descriptor) and then emptied; devices and pipes
// have no content to empty. Two runs that write one file in place at once
// so take turns, and the file ends as the whole of one of them. A file
// system that keeps no locks is written without. False when the file
// cannot be emptied; the descriptor is then closed.
bool readyInPlace(int fd);

}  // namespace tilegrid::platform::detail
