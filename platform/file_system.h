// What a system reports about a file's name, and the steps it takes on
// files, for OutputFile (platform/output_file.cpp), which decides from the
// facts how a file is written and holds every rule about it. Each system
// implements it once: output_file_linux.cpp, output_file_posix.cpp (any
// other POSIX system), output_file_win32.cpp; the tests stand in a system
// of their own.
#pragma once

#include "text/byte_stream.h"

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tilegrid::platform {

// An open file of one system: a descriptor or a handle. Move-only, so that
// one open file has one holder; the system that opened it closes it, and a
// holder must hand it back to that system (close, keep, discard) before it
// is dropped or given another file, which debug builds check.
class Handle {
public:
    Handle() = default;
    explicit Handle(std::intptr_t value) : value_(value) {}
    Handle(Handle&& other) noexcept : value_(other.release()) {}
    Handle& operator=(Handle&& other) noexcept {
        assert(value_ == None && "an open file given another before its system closed it");
        value_ = other.release();
        return *this;
    }
    ~Handle() { assert(value_ == None && "an open file dropped before its system closed it"); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;

    explicit operator bool() const { return value_ != None; }
    std::intptr_t value() const { return value_; }
    std::intptr_t release() {
        const std::intptr_t value = value_;
        value_ = None;
        return value;
    }

private:
    static constexpr std::intptr_t None = -1;
    std::intptr_t value_ = None;
};

// A folder as the rules of shared folders see it (POSIX; a Windows folder
// is none of these).
struct FolderFacts {
    bool sticky = false;          // only a name's owner, or the folder's, may remove it
    bool othersMayWrite = false;  // anyone may add names
    bool groupMayWrite = false;   // its group may add names
    unsigned owner = 0;
    // The system guards sticky folders that only their group may write as it
    // guards those that anyone may write (Linux: fs.protected_regular and
    // fs.protected_fifos at 2). Looked up only where it could matter.
    bool groupFoldersGuarded = false;
};

// A symbolic link passed on the way to the file, and the folder that holds it.
struct LinkFacts {
    unsigned owner = 0;
    FolderFacts folder;
};

// A fact that a system learned, or could not learn: no rule takes a fact
// that is not known for a harmless one.
enum class Known : std::uint8_t { Unknown, No, Yes };

constexpr Known known(bool yes) { return yes ? Known::Yes : Known::No; }

// What a system found at a name: facts, never verdicts. OutputFile's table
// turns them into a plan. Each system learns every fact it can; a fact it
// cannot learn stays unknown.
struct Facts {
    enum class Leads {
        // Nowhere a file could be written, as only the system can judge: a
        // missing folder, a name that ends in a folder, too many links, a
        // name that the system cannot hold or that names a device.
        Nowhere,
        NewFile,  // no file holds the name, and one could be made there
        File,     // a file holds the name (or, with a link, the link's far end)
    };
    Leads leads = Leads::Nowhere;
    // The name is a link, or passes one as its last name, whose far end
    // holds no file: a file is never created there.
    bool danglingLink = false;
    std::vector<LinkFacts> links;  // every symbolic link on the way
    FolderFacts folder;            // the folder that holds the file, where one does
    unsigned runner = 0;           // the user the program runs as (POSIX)
    // The name cannot be moved over now: a mount point on it, a stream of a
    // file, or (Windows) a file that the program may write but not delete.
    Known nameHeld = Known::Unknown;

    // The file at the name, when there is one.
    enum class Kind { Unknown, Regular, Folder, Fifo, Other };
    Kind kind = Kind::Unknown;
    unsigned owner = 0;
    Known readOnly = Known::Unknown;      // no write permission at all (Windows: the read-only attribute)
    Known userMayWrite = Known::Unknown;  // the system would let the program write it
    Known appendOnly = Known::Unknown;    // append-only or immutable
    Known heldOpen = Known::Unknown;      // another program holds it open without letting it be deleted
    unsigned linkCount = 0;               // its names (hard links); 0 when not known
    // All it carries beyond its bytes was read, and this system can give
    // all of that to a new file (No: it cannot; Unknown: not all was read).
    Known metadataCarried = Known::Unknown;
    Known hiddenOrSystem = Known::Unknown;  // Windows attributes that a new file would need asked for
};

// What making a file gave.
enum class Made { Done, NameTaken, NotAllowed, CannotCarry, Failed };

// What keeping a new file gave.
enum class Kept {
    Done,      // the name holds the whole new file
    NameHeld,  // the name would not be moved over; the whole file waits beside it (openWaiting)
    Failed,    // the name holds what it held before; the new file is gone
};

// Where one file goes, as one system knows it: the folder and the name after
// every symbolic link on the way, and what the old file there carries; and
// the steps on it.
class Place {
public:
    virtual ~Place() = default;

    // A new, empty file beside the name, in its folder, with no name that a
    // reader of the scene's name could see before `keep`, which carries
    // everything that the old file carries beyond its bytes and its mode
    // (owner, group, extended attributes, ACLs, flags) and nothing more.
    // NotAllowed when the folder takes no new file; CannotCarry when the
    // new file could not carry all of that (nothing is left behind then).
    virtual Made createBeside(Handle& file) = 0;
    // Closes the new file and makes it the name, at once and whole, with the
    // old file's mode; a file that the system reports a lost write of at the
    // close never takes the name.
    virtual Kept keep(Handle file) = 0;
    // After Kept::NameHeld: the whole new file that waits beside the name,
    // for reading.
    virtual bool openWaiting(Handle& file) = 0;
    // Closes `file` where it is open, and drops whatever new file was made
    // beside the name (open, or waiting after NameHeld): nothing of it stays.
    virtual void discard(Handle file) = 0;

    // The file at the name for a write in place, locked against other
    // writers and emptied (POSIX systems open only an existing one; Windows
    // makes one where none is). False, and the file as it was, where it
    // cannot be opened or its writers' turn does not come within
    // WriterTurnMs.
    virtual bool openInPlace(Handle& file) = 0;

    // Writes everything or fails; a write that takes no byte fails.
    virtual bool write(const Handle& file, const char* data, std::size_t size) = 0;
    virtual ReadResult read(const Handle& file, char* buffer, std::size_t capacity) = 0;
    // False when the system reports a write that it could not make.
    virtual bool close(Handle file) = 0;
};

// How long a write in place waits at most for its turn: another run holds
// it only while it writes, but a reader's lock can keep it out for ever.
// The turn is tried every TurnPauseMs.
constexpr long WriterTurnMs = 5000;
constexpr long TurnPauseMs = 10;

// A system's files, as OutputFile reaches them.
class FileSystem {
public:
    // Finds where `path` leads and what is there. Never null.
    virtual std::unique_ptr<Place> find(const char* path, Facts& facts) = 0;

protected:
    ~FileSystem() = default;
};

// This program's own system.
FileSystem& realFileSystem();

// A system whose places are `SystemPlace`s, each made by finding where a
// path leads: `SystemPlace(const char* path, Facts& facts)`.
template <typename SystemPlace>
class FileSystemOf final : public FileSystem {
public:
    std::unique_ptr<Place> find(const char* path, Facts& facts) override {
        return std::make_unique<SystemPlace>(path, facts);
    }
};

}  // namespace tilegrid::platform
