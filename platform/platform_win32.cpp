// The platform layer on Windows, straight on the Win32 API. The C runtime's
// streams are not used at all: the program writes its CR LF line ends itself,
// so bytes go out exactly as given and no text-mode translation can double a
// carriage return.
//
// Paths arrive as the WTF-8 bytes of the UTF-16 names that Windows holds
// (see app/main_win32.cpp) and go to the wide file calls through widePath, so
// that every name Windows can hold, of any length, opens the file it names.
#include "platform/platform.h"

#include "platform/temporary_name.h"
#include "platform/wtf8.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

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

// The path to hand to a wide file call for `path`, held as WTF-8. Every file
// call goes through it. A path that stays within the classic limit of
// MAX_PATH units once made absolute is passed as it is, so that Windows
// treats it as it always has. A longer one is made absolute with
// GetFullPathNameW, which also does the clean-up of "." and ".." and "/"
// that Windows would otherwise do, and given the prefix \\?\ (\\?\UNC\ for
// a \\server\share path), which lifts the limit on every Windows version.
// False when the bytes are no WTF-8: they then name nothing that Windows can
// hold.
bool widePath(const char* path, std::wstring& wide) {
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

// The attributes that the new file takes over from the old one. Read-only
// files are refused and hidden or system files are written in place, so
// what is left to carry is whether the file is to be archived and whether it
// is to be indexed.
constexpr DWORD CarriedAttributes = FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The part of `path` up to and including its last folder separator, or its
// drive in a name such as C:cell.pov: the temporary file goes there, so that
// the rename stays within one folder.
std::string folderPartOf(const std::string& path) {
    const std::size_t separator = path.find_last_of("\\/");
    if (separator != std::string::npos) return path.substr(0, separator + 1);
    if (path.size() >= 2 && path[1] == ':') return path.substr(0, 2);
    return "";
}

// Where a name that is a link (a symbolic link, or one through a junction)
// leads: the path of the file at its far end, which is written while the
// link stays a link, as on Linux. False for a link that leads to no file: a
// file is never created at a link's far end.
bool finalPathOf(std::wstring& wide, std::string& name) {
    const HANDLE target = CreateFileW(wide.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (target == INVALID_HANDLE_VALUE) return false;
    std::wstring final(MAX_PATH, L'\0');
    DWORD length = GetFinalPathNameByHandleW(target, final.data(), static_cast<DWORD>(final.size()), 0);
    if (length >= final.size()) {
        final.resize(length);
        length = GetFinalPathNameByHandleW(target, final.data(), static_cast<DWORD>(final.size()), 0);
    }
    CloseHandle(target);
    if (length == 0 || length >= final.size()) return false;
    final.resize(length);
    wide = final;
    name = wtf8FromUtf16(std::u16string(final.begin(), final.end()));
    return true;
}

// True for a name of an alternate data stream of a file ("notes.txt:cell.pov"):
// a colon in the last name, past a drive's. A stream is part of its file
// and cannot be renamed over.
bool isStreamName(const std::string& path) {
    std::size_t start = path.find_last_of("\\/");
    start = start == std::string::npos ? (path.size() >= 2 && path[1] == ':' ? 2 : 0) : start + 1;
    return path.find(':', start) != std::string::npos;
}

// False where a rename over the file would not give what writing it gives:
// a file that another program holds open without letting it be deleted (the
// rename would fail), a file with more than one name (the other names would
// keep the old scene), a hidden or system file (which a plain write treats
// in a way of its own), and a name that is a device's. True for a file that
// does not exist yet. A file that the user may not write is no file to
// replace either: the write access is asked for as well, so that an open to
// write it, in place, refuses it as a plain open would.
bool canBeReplaced(const std::wstring& path, DWORD attributes) {
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM)) != 0) return false;
    const HANDLE probe = CreateFileW(path.c_str(), DELETE | FILE_WRITE_DATA,
                                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return !exists && GetLastError() == ERROR_FILE_NOT_FOUND;
    BY_HANDLE_FILE_INFORMATION info;
    const bool single = GetFileInformationByHandle(probe, &info) && info.nNumberOfLinks <= 1;
    const bool onDisk = isFileOnDisk(probe);
    CloseHandle(probe);
    return onDisk && single;
}

// True when a file of that name can be made: it is made, as a file that
// Windows deletes again when its handle is closed, also when the process is
// stopped. A new scene is written under a temporary name and takes its own
// only at the rename, so a name that Windows will not take (a name longer
// than a folder entry may be, say) would otherwise fail only there, after
// the whole scene was written. A name that some other program creates in
// the meantime is a name that can be made.
bool canBeCreated(const std::wstring& path) {
    const HANDLE probe = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_EXISTS;
    const bool onDisk = isFileOnDisk(probe);
    CloseHandle(probe);
    return onDisk;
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
    if (!widePath(path, wide)) return false;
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

OutputFile::~OutputFile() { abandon(); }

bool OutputFile::create(const char* path) {
    abandon();
    std::wstring wide;
    if (!widePath(path, wide)) return false;
    name_ = path;
    DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if (!finalPathOf(wide, name_)) {
            abandon();
            return false;
        }
        attributes = GetFileAttributesW(wide.c_str());
    }
    // A read-only file or a folder is refused before anything else. The
    // attribute is checked by the program itself: a file system that lets
    // a privileged user write anything would otherwise lose the file.
    hadFile_ = attributes != INVALID_FILE_ATTRIBUTES;
    if (hadFile_ && (attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY)) != 0) {
        abandon();
        return false;
    }
    kept_ = hadFile_ ? attributes : 0;
    if (isStreamName(name_) || !canBeReplaced(wide, attributes)) return openInPlace();
    if (!hadFile_ && !canBeCreated(wide)) {
        abandon();
        return false;
    }

    const DWORD carried = static_cast<DWORD>(kept_) & CarriedAttributes;
    const std::string folder = folderPartOf(name_);
    for (unsigned attempt = 0; attempt < TemporaryNameAttempts; ++attempt) {
        const std::string temporary = folder + temporaryName(attempt);
        // The folder's part of a name that passed widePath, and ASCII.
        std::wstring wideTemporary;
        widePath(temporary.c_str(), wideTemporary);
        const HANDLE handle = CreateFileW(wideTemporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                                          carried != 0 ? carried : FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            handle_ = storedHandle(handle);
            temporary_ = temporary;
            replacing_ = true;
            return true;
        }
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
        // A folder that takes no new file: the old file, which may still be
        // writable, is written where it is.
        if (hadFile_ && error == ERROR_ACCESS_DENIED) return openInPlace();
        break;
    }
    abandon();
    return false;
}

// In place: an existing file is truncated, keeping its attributes (hidden
// and system among them, which CREATE_ALWAYS with other attributes would
// refuse); a new one is created. Either fails, leaving the file as it was,
// when another program locks it or the name is a folder's.
bool OutputFile::openInPlace() {
    discardTemporary();
    std::wstring wide;
    widePath(name_.c_str(), wide);
    const HANDLE handle = CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      hadFile_ ? TRUNCATE_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        abandon();
        return false;
    }
    // A scene written to a device would be reported as written while no
    // file holds it. A device has no content that the open could have lost.
    if (!isFileOnDisk(handle)) {
        CloseHandle(handle);
        abandon();
        return false;
    }
    handle_ = storedHandle(handle);
    return true;
}

void OutputFile::discardTemporary() {
    if (handle_ != NoHandle) CloseHandle(handleOf(handle_));
    handle_ = NoHandle;
    std::wstring wideTemporary;
    if (!temporary_.empty() && widePath(temporary_.c_str(), wideTemporary)) DeleteFileW(wideTemporary.c_str());
    temporary_.clear();
    replacing_ = false;
}

bool OutputFile::write(const char* data, std::size_t size) {
    if (handle_ == NoHandle || failed_) return false;
    if (!writeAll(handleOf(handle_), data, size)) failed_ = true;
    return !failed_;
}

bool OutputFile::commit() {
    if (handle_ == NoHandle) return false;
    bool whole = CloseHandle(handleOf(handle_)) != 0 && !failed_;
    handle_ = NoHandle;
    if (replacing_ && whole) {
        std::wstring wideTemporary;
        std::wstring wideName;
        whole = widePath(temporary_.c_str(), wideTemporary) && widePath(name_.c_str(), wideName) &&
                MoveFileExW(wideTemporary.c_str(), wideName.c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
        if (whole) temporary_.clear();
    }
    abandon();
    return whole;
}

void OutputFile::abandon() {
    discardTemporary();
    name_.clear();
    kept_ = 0;
    hadFile_ = false;
    failed_ = false;
}

bool StandardOutput::write(const char* data, std::size_t size) {
    const HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    // No standard output at all (a detached process): the line is dropped.
    if (handle == nullptr || handle == INVALID_HANDLE_VALUE) return false;
    // Redirected to a file or a pipe, the bytes go out as they are: UTF-8,
    // for every name without a lone surrogate.
    DWORD mode = 0;
    if (GetConsoleMode(handle, &mode)) return writeToConsole(handle, data, size);
    return writeAll(handle, data, size);
}

}  // namespace tilegrid::platform
