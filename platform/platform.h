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
    // A failure to close a file that was only read loses nothing; it is not
    // reported.
    void close();

private:
    long long handle_ = -1;
};

// A file created, or truncated when it exists, for writing only.
class OutputFile final : public ByteSink {
public:
    OutputFile() = default;
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;
    ~OutputFile();

    // False when the file cannot be created: a missing directory, a name that
    // names a directory or (on Windows) a device, denied access, or an
    // existing file that is read-only (a file with no write permission at
    // all counts as read-only whoever runs the program). An existing file
    // keeps its content then.
    bool create(const char* path);
    // False when not every byte was written: an error (a full disk, a
    // file-size limit), a write that took no byte, or no open file. What was
    // written before stays in the file.
    bool write(const char* data, std::size_t size) override;
    // False when the file could not be closed cleanly; the data may then not
    // have reached it.
    bool close();

private:
    long long handle_ = -1;
};

// Standard output. Its result is for the caller to ignore: whether the
// console takes a line changes nothing in the run.
class StandardOutput final : public ByteSink {
public:
    bool write(const char* data, std::size_t size) override;
};

}  // namespace tilegrid::platform
