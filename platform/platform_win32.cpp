// The platform layer on Windows, straight on the Win32 API. The C runtime's
// streams are not used at all: the program writes its CR LF line ends itself,
// so bytes go out exactly as given and no text-mode translation can double a
// carriage return.
#include "platform/platform.h"

#include <cstdint>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

// The mingw-w64 start-up would otherwise expand wildcards in the command
// words against the file system; a crystal path is always taken as written.
extern "C" {
int _dowildcard = 0;
}

namespace tilegrid::platform {
namespace {

constexpr long long NoHandle = -1;

HANDLE handleOf(long long handle) {
    return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(handle));
}

long long storedHandle(HANDLE handle) {
    return static_cast<long long>(reinterpret_cast<std::intptr_t>(handle));
}

// One ReadFile or WriteFile call takes at most a DWORD of bytes; larger
// sizes go in pieces.
DWORD pieceOf(std::size_t size) {
    constexpr std::size_t MaxPiece = std::size_t{1} << 30;
    return static_cast<DWORD>(size < MaxPiece ? size : MaxPiece);
}

// False on the first failed or empty write.
bool writeAll(HANDLE handle, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD piece = pieceOf(size);
        DWORD written = 0;
        if (!WriteFile(handle, data, piece, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// Names such as NUL, CON, AUX or COM1, also with an extension, open a device
// instead of a file on the Windows versions that reserve them: reading one
// may wait forever, and writing one keeps nothing.
bool isFileOnDisk(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_DISK; }

// Also true when the file's attributes cannot be had: it is then not known
// to be a plain file.
bool isDirectory(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info;
    return !GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

}  // namespace

void prepareProcess() {
    // Standard output needs no switch to binary: it is written with
    // WriteFile, which knows no text mode, and a broken pipe makes WriteFile
    // fail rather than end the process. What is left is to keep the
    // system's error boxes away from a console run.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

bool isPlatformHelpWord(std::string_view word) { return word == "/?"; }

InputFile::~InputFile() { close(); }

bool InputFile::open(const char* path) {
    close();
    // Shared for reading and writing, as the C runtime's streams share their
    // files, so that only a file that another program really holds locked
    // fails. Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened.
    const HANDLE handle = CreateFileA(path, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    if (!isFileOnDisk(handle) || isDirectory(handle)) {
        CloseHandle(handle);
        return false;
    }
    handle_ = storedHandle(handle);
    return true;
}

ReadResult InputFile::readSome(char* buffer, std::size_t capacity) {
    if (handle_ == NoHandle) return {0, true};
    DWORD got = 0;
    if (!ReadFile(handleOf(handle_), buffer, pieceOf(capacity), &got, nullptr)) return {0, true};
    return {got, false};
}

void InputFile::close() {
    if (handle_ == NoHandle) return;
    CloseHandle(handleOf(handle_));
    handle_ = NoHandle;
}

OutputFile::~OutputFile() { close(); }

bool OutputFile::create(const char* path) {
    close();
    // CREATE_ALWAYS truncates an existing file and fails, leaving it as it
    // was, when the file is read-only or the name is a directory's. The
    // attribute is checked first as well: a file system that lets a
    // privileged user write anything would otherwise lose the file.
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        return false;
    }
    const HANDLE handle = CreateFileA(path, GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    // A scene written to a device would be reported as written while no
    // file holds it. A device has no content that the open could have lost.
    if (!isFileOnDisk(handle)) {
        CloseHandle(handle);
        return false;
    }
    handle_ = storedHandle(handle);
    return true;
}

bool OutputFile::write(const char* data, std::size_t size) {
    if (handle_ == NoHandle) return false;
    return writeAll(handleOf(handle_), data, size);
}

bool OutputFile::close() {
    if (handle_ == NoHandle) return true;
    const bool closed = CloseHandle(handleOf(handle_)) != 0;
    handle_ = NoHandle;
    return closed;
}

bool StandardOutput::write(const char* data, std::size_t size) {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    // No standard output at all (a detached process): the line is dropped.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    return writeAll(handle, data, size);
}

}  // namespace tilegrid::platform
