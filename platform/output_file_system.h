// What each operating system supplies to OutputFile (platform/output_file.cpp),
// which decides from it how a file is written: the facts found at a file's
// name, and small steps on files and names. One implementation file per
// system: output_file_linux.cpp, output_file_posix.cpp (any other POSIX
// system), output_file_win32.cpp.
//
// A handle is the system's descriptor or handle of an open file as a number;
// -1 is none.
#pragma once

#include "platform/platform.h"

#include <cstddef>
#include <string>

namespace tilegrid::platform::detail {

// Where a file goes, as the system knows it: the folder and the name, after
// every symbolic link on the way, and what the old file there carries.
// Defined by each system; OutputFile holds it and hands it back.
struct OutputSite;

// What the system found at the name. Each fact is one reason for the way
// the file is written; OutputFile weighs them.
struct Found {
    // A plain open to write the name would be refused, or the name leads
    // nowhere that a file could be written: nothing is made or changed.
    bool refused = false;
    bool exists = false;  // a file holds the name
    // Facts about an existing file that a new file in its place would get
    // wrong: it is written in place then.
    bool notRegular = false;        // a device or a pipe, which has no content to replace
    bool otherNames = false;        // hard links: the other names would keep the old content
    bool nameHeld = false;          // the name cannot be moved over (a mount point, a stream of a file)
    bool unreadable = false;        // what the file carries could not all be read
    bool attributesInPlace = false; // attributes that only a write in place keeps (Windows: hidden, system)
    bool neverReplaced = false;     // this system keeps no way to carry what a file carries
};

// Finds where `path` leads and what is there. Null when it leads nowhere
// (`found.refused` is then set).
OutputSite* findSite(const char* path, Found& found);
void closeSite(OutputSite* site);

enum class Made { Done, NameTaken, NotAllowed, Failed, Unsupported };

// A new, empty file in the site's folder that has no name until it is whole,
// where the system can make one (a stopped run then leaves nothing behind);
// Unsupported where it cannot.
Made openUnnamed(OutputSite& site, long long& handle);
// A new, empty file of that name in the site's folder; NameTaken when a
// file has the name already, NotAllowed when the folder takes no new file.
Made openNamed(OutputSite& site, const std::string& name, long long& handle);
// Gives the new file what the old one carries beyond its bytes (owner,
// group, extended attributes, ACLs, flags), and nothing more. False when it
// cannot carry all of it.
bool carryOver(OutputSite& site, long long handle);
// The last step on the open, whole file before it takes a name: the old
// file's mode, which a change of owner and a write would have cut.
bool seal(OutputSite& site, long long handle);
// Names the unnamed file `name` in the site's folder, or by the site's own
// name when `name` is empty; NameTaken when a file has that name already.
Made nameUnnamed(OutputSite& site, long long handle, const std::string& name);
// False when the system reports a write that it could not make at the close.
bool closeFile(long long handle);

enum class Published { Done, NameHeld, Failed };

// Moves the whole file named `temporary` over the site's name, at once.
// NameHeld when the name itself will not be moved over (a mount point on
// it, another program holding it open), while it could still be written:
// the file is then copied into it.
Published publish(OutputSite& site, const std::string& temporary);
// Removes `name` from the site's folder, or the site's own name when
// `name` is empty.
void removeName(OutputSite& site, const std::string& name);

// The file at the site's name, for a write in place: an existing one
// emptied, a new one made.
bool openInPlace(OutputSite& site, long long& handle);
// The file `temporary` in the site's folder, for reading.
bool openToRead(OutputSite& site, const std::string& temporary, long long& handle);
ReadResult readSome(long long handle, char* buffer, std::size_t capacity);
// Writes everything or fails; a write that takes no byte fails.
bool writeAll(long long handle, const char* data, std::size_t size);

}  // namespace tilegrid::platform::detail
