// The operating system behind one interface: the files the program reads and
// writes, standard output, and the process start-up. Each platform has its
// own implementation file; nothing outside this folder calls the operating
// system directly.
//
// Every call reports failure by its result and never ends the process. A
// call that failed has changed nothing that the caller can see, except where
// its comment says otherwise.
#pragma once

#include "platform/byte_stream.h"

#include <cstddef>
#include <memory>
#include <string_view>
#include <string>

namespace tilegrid::platform {
namespace detail {
struct OutputSite;
}

// Called first thing in main. Puts the process into the state the rest of the
// program assumes: standard output takes raw bytes (every line end is written
// out as CR LF by the program itself, never translated), and neither a
// console or pipe that has gone away nor a file-size limit ends the process:
// the write concerned fails instead.
void prepareProcess();

// True for a word that asks for help in this platform's own convention,
// beside the "--help" and "-h" of every platform: "/?" on Windows, where it
// can name no file ("?" is never part of a file name). Elsewhere nothing:
// "/?" is an ordinary path there.
bool isPlatformHelpWord(std::string_view word);

// An existing file on disk, opened for reading only. It is never created.
class InputFile final : public ByteSource {
public:
    InputFile() = default;
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;
    ~InputFile();

    // False when the file does not exist, names a directory, is a device
    // that is no file on disk (Windows: NUL, CON, AUX, ...), or cannot be
    // opened for any other reason; nothing is open then.
    bool open(const char* path);
    // `failed` when the operating system reports an error other than the end
    // of the data (a failing disk, a network share gone), or when the file is
    // not open. A read cut short by a signal is taken up again.
    ReadResult readSome(char* buffer, std::size_t capacity) override;
    // A failure to close a file that was only read loses nothing; it is not
    // reported.
    void close();

private:
    long long handle_ = -1;
};

// A file written whole or not at all. The bytes go to a new temporary file
// in the folder of the file that `path` names, and that file takes the name
// only at `commit`, in one step: at every instant the name holds either the
// file that was there before (or none) or the whole new file. It keeps
// everything the old file carried: permissions, owner and group, ACLs,
// extended attributes and flags (Linux), attributes, security and streams
// (Windows). A file that a new one could not stand in for is written in
// place instead, as a plain truncate and write; platform/output_file.cpp
// lists when, and on systems other than Linux and Windows every existing
// file is.
//
// A name that is a symbolic link leads to the file it points to, which is
// replaced; the link stays. Nothing forces the data to the disk: the promise
// is about the program's own failures and its being stopped at any point,
// not about a power cut.
class OutputFile final : public ByteSink {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    // Abandons a file that was not committed.
    ~OutputFile();

    // False when the file cannot be created: a missing directory, a name that
    // names a directory or (on Windows) a device, a symbolic link that leads
    // nowhere, denied access, an existing file that is read-only (a file
    // with no write permission at all counts as read-only whoever runs the
    // program), append-only or immutable, or a name in a shared folder that
    // another user planted. Nothing has changed then.
    bool create(const char* path);
    // False when not every byte was written: an error (a full disk, a
    // file-size limit), a write that took no byte, or no open file. Every
    // later write fails too, and so does `commit`.
    bool write(const char* data, std::size_t size) override;
    // Closes the file and gives it its name. True when every write succeeded,
    // the file closed cleanly and took its name. False otherwise; then the
    // name holds what it held before the file was created, except where the
    // file is written in place, which then holds what was written.
    bool commit();
    // Closes the file and drops it: the name keeps what it held before,
    // except where the file is written in place, which keeps what was
    // written.
    void abandon();

private:
    bool openInPlace();
    bool copyInPlace();

    struct SiteClose {
        void operator()(detail::OutputSite* site) const;
    };
    std::unique_ptr<detail::OutputSite, SiteClose> site_;  // where the file goes
    long long handle_ = -1;   // the file being written, or -1
    std::string temporary_;   // the name of the file being written, when it has a temporary one
    bool exists_ = false;     // a file held the name when the file was created
    bool replacing_ = false;  // written beside its name, which it takes at commit; else in place
    bool unnamed_ = false;    // made without a name, which it gets at commit
    bool failed_ = false;     // a write failed
};

// Standard output. Its result is for the caller to ignore: whether the
// console takes a line changes nothing in the run.
class StandardOutput final : public ByteSink {
public:
    bool write(const char* data, std::size_t size) override;
};

// Standard error, for programs whose messages go there; the same as
// standard output otherwise.
class StandardError final : public ByteSink {
public:
    bool write(const char* data, std::size_t size) override;
};

}  // namespace tilegrid::platform
