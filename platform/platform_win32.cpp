// The platform layer on Windows, straight on the Win32 API. The C runtime's
// streams are not used at all: the program writes its CR LF line ends itself,
// so bytes go out exactly as given and no text-mode translation can double a
// carriage return.
//
// Paths arrive as the WTF-8 bytes of the UTF-16 names that Windows holds
// (see app/main_win32.cpp) and go to the wide file calls through widePath, so
// that every name Windows can hold, of any length, opens the file it names.
#include "platform/platform.h"

#include "platform/win32_files.h"
#include "text/wtf8.h"

#include <algorithm>
#include <string>
#include <string_view>

// The mingw-w64 start-up would otherwise expand wildcards in the command
// words against the file system; a crystal path is always taken as written.
extern "C" {
int _dowildcard = 0;
}

namespace tilegrid::platform {
namespace {

using detail::handleFrom;
using detail::handleOf;
using detail::isFileOnDisk;
using detail::writeAll;

// One ReadFile or WriteFile call takes at most a DWORD of bytes; larger
// sizes go in pieces.
DWORD pieceOf(std::size_t size) {
    constexpr std::size_t MaxPiece = std::size_t{1} << 30;
    return static_cast<DWORD>(size < MaxPiece ? size : MaxPiece);
}

}  // namespace

bool detail::writeAll(HANDLE handle, const char* data, std::size_t size) {
    while (size > 0) {
        const DWORD piece = pieceOf(size);
        DWORD written = 0;
        if (!WriteFile(handle, data, piece, &written, nullptr) || written == 0) return false;
        data += written;
        size -= written;
    }
    return true;
}

// A path that stays within the classic limit of MAX_PATH units once made
// absolute is passed as it is, so that Windows treats it as it always has. A longer one is made absolute with
// GetFullPathNameW, which also does the clean-up of "." and ".." and "/"
// that Windows would otherwise do, and given the prefix \\?\ (\\?\UNC\ for
// a \\server\share path), which lifts the limit on every Windows version.
bool detail::widePath(const char* path, std::wstring& wide) {
    std::u16string units;
    if (!utf16FromWtf8(path, units)) return false;
    wide.assign(units.begin(), units.end());
    // The size with its terminating zero; 0 when the path cannot be made
    // absolute, and then the file call reports what is wrong with it.
    const DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size <= MAX_PATH) return true;
    std::wstring full(size, L'\0');
    const DWORD length = GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
    if (length == 0 || length >= size) return true;
    full.resize(length);
    const std::wstring_view absolute = full;
    // Already in a form that Windows takes as it stands, or a device.
    if (absolute.substr(0, 4) == L"\\\\?\\" || absolute.substr(0, 4) == L"\\\\.\\") {
        wide = full;
    } else if (absolute.substr(0, 2) == L"\\\\") {
        wide = L"\\\\?\\UNC\\" + full.substr(2);
    } else {
        wide = L"\\\\?\\" + full;
    }
    return true;
}

namespace {

// A console shows UTF-16 text, while the bytes of a line are WTF-8. Written
// with WriteFile, every byte beyond ASCII would be shown as a character of
// the console's code page (the two bytes of a "ü" as two other characters);
// written as the characters they stand for with WriteConsoleW, the console
// shows a path as it was typed. A piece of ASCII alone goes out unchanged.
//
// The line writer hands a long line on in pieces, which may end inside a
// character: its first bytes wait here for the rest.
Wtf8Decoder consoleDecoder;

bool isAscii(const char* data, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i) {
        if (static_cast<unsigned char>(data[i]) >= 0x80) return false;
    }
    return true;
}

bool writeToConsole(HANDLE console, const char* data, std::size_t size) {
    if (!consoleDecoder.pending() && isAscii(data, size)) return writeAll(console, data, size);
    std::u16string units;
    consoleDecoder.decode({data, size}, units);
    const std::wstring text(units.begin(), units.end());
    // WriteConsoleW takes a limited amount at once; a line of a long path
    // goes in pieces.
    constexpr std::size_t MaxUnits = 8192;
    for (std::size_t done = 0; done < text.size();) {
        const DWORD piece = static_cast<DWORD>(std::min(text.size() - done, MaxUnits));
        DWORD written = 0;
        if (!WriteConsoleW(console, text.data() + done, piece, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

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
    std::wstring wide;
    if (!detail::widePath(path, wide)) return false;
    // Shared for reading and writing, as the C runtime's streams share their
    // files, so that only a file that another program really holds locked
    // fails. Without FILE_FLAG_BACKUP_SEMANTICS a directory cannot be opened.
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    if (!isFileOnDisk(handle) || isDirectory(handle)) {
        CloseHandle(handle);
        return false;
    }
    handle_ = handleFrom(handle);
    return true;
}

ReadResult InputFile::readSome(char* buffer, std::size_t capacity) {
    if (!handle_) return {0, true};
    return detail::readSome(handleOf(handle_), buffer, capacity);
}

bool InputFile::isFileAt(const char* path) const {
    std::wstring wide;
    if (!handle_ || !detail::widePath(path, wide)) return false;
    // Opened for no access at all, which no sharing mode of another program
    // refuses; a folder opens only with FILE_FLAG_BACKUP_SEMANTICS.
    const HANDLE named = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                     OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (named == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION open{}, other{};
    const bool same = GetFileInformationByHandle(handleOf(handle_), &open) &&
                      GetFileInformationByHandle(named, &other) &&
                      open.dwVolumeSerialNumber == other.dwVolumeSerialNumber &&
                      open.nFileIndexHigh == other.nFileIndexHigh && open.nFileIndexLow == other.nFileIndexLow;
    CloseHandle(named);
    return same;
}

void InputFile::close() {
    if (handle_) CloseHandle(handleOf(handle_));
    handle_.release();
}

namespace {

bool writeToStandard(DWORD which, const char* data, std::size_t size) {
    const HANDLE handle = GetStdHandle(which);
    // No standard output at all (a detached process): the line is dropped.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    // Redirected to a file or a pipe, the bytes go out as they are: UTF-8,
    // for every name without a lone surrogate.
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) return writeToConsole(handle, data, size);
    return writeAll(handle, data, size);
}

}  // namespace

bool StandardOutput::write(const char* data, std::size_t size) {
    return writeToStandard(STD_OUTPUT_HANDLE, data, size);
}

bool StandardError::write(const char* data, std::size_t size) { return writeToStandard(STD_ERROR_HANDLE, data, size); }

ReadResult detail::readSome(HANDLE handle, char* buffer, std::size_t capacity) {
    DWORD got = 0;
    if (!ReadFile(handle, buffer, pieceOf(capacity), &got, nullptr)) return {0, true};
    return {got, false};
}

}  // namespace tilegrid::platform
