// The operating system behind one interface: the files the program reads and
// writes, standard output, and the process start-up. Each platform has its
// own implementation file; nothing outside this folder calls the operating
// system directly.
//
// Every call reports failure by its result and never ends the process. A
// call that failed has changed nothing that the caller can see, except where
// its comment says otherwise.
#pragma once

#include "platform/file_system.h"
#include "text/byte_stream.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace tilegrid::platform {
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
    // True when `path` leads to this very file, by whatever name or link:
    // the same device and inode, or on Windows the same volume and file
    // index. False when nothing is open or nothing is at `path`.
    bool isFileAt(const char* path) const;
    // A failure to close a file that was only read loses nothing; it is not
    // reported.
    void close();

private:
    Handle handle_;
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
