// A Windows program for the Windows tests: holds a file open for writing, as
// another program would, while it runs a command, and ends with the
// command's exit status.
//
//   tilegrid_hold_file shared|locked|late|readlocked|readexclusive FILE PROGRAM [WORD...]
//
// "shared" opens FILE as the C runtime's streams open a file for writing
// (others may read and write it too); "locked" lets nobody else open it.
// "readlocked" opens it to read, letting others read and write it but not
// delete it, and takes a shared lock on the whole of it, as a reader that
// wants the file to stay as it is while it reads does; "readexclusive"
// the same with an exclusive lock, as a reader that wants it for itself.
// "late" opens it as "shared" does, but only once the command has made a
// temporary file (.tilegrid-*.tmp) in the current folder, that is while it
// writes; status 124 when the command ended before that. FILE is created
// when it does not exist, except to read. Status 125 when FILE cannot be
// opened, 126 when PROGRAM cannot be started, 123 when it ran for a minute,
// after which it is ended.
#include "tests/windows/helpers/child_process.h"

#include <cstring>
#include <string>

namespace {

// The words as one command line, each quoted so that blanks stay inside it.
// Enough for the tests' words, which hold no double quote.
std::string commandLine(int count, char** words) {
    std::string line;
    for (int i = 0; i < count; ++i) {
        if (i > 0) line += ' ';
        line += '"';
        line += words[i];
        line += '"';
    }
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string mode = argv[1];
    const DWORD sharing = mode == "locked" ? 0 : FILE_SHARE_READ | FILE_SHARE_WRITE;
    const auto hold = [&] {
        const bool reader = mode == "readlocked" || mode == "readexclusive";
        if (!reader) {
            return CreateFileA(argv[2], GENERIC_WRITE, sharing, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        }
        const HANDLE file =
            CreateFileA(argv[2], GENERIC_READ, sharing, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        OVERLAPPED whole{};
        const DWORD exclusive = mode == "readexclusive" ? LOCKFILE_EXCLUSIVE_LOCK : 0;
        if (file != INVALID_HANDLE_VALUE && !LockFileEx(file, exclusive, 0, MAXDWORD, MAXDWORD, &whole)) {
            CloseHandle(file);
            return INVALID_HANDLE_VALUE;
        }
        return file;
    };

    // The words come as the ANSI code page holds them, as CreateProcessA
    // would take them.
    const std::string narrow = commandLine(argc - 3, argv + 3);
    std::wstring line(narrow.size(), L'\0');
    line.resize(static_cast<std::size_t>(MultiByteToWideChar(CP_ACP, 0, narrow.data(), static_cast<int>(narrow.size()),
                                                             line.data(), static_cast<int>(line.size()))));
    if (mode != "late") {
        const HANDLE held = hold();
        if (held == INVALID_HANDLE_VALUE) return 125;
        const int status = tilegrid::testing::runChild(line, 60'000);
        CloseHandle(held);
        return status;
    }

    PROCESS_INFORMATION process;
    if (!tilegrid::testing::startChild(line, process)) return 126;
    HANDLE held = INVALID_HANDLE_VALUE;
    bool opened = false;
    while (!opened && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
        WIN32_FIND_DATAA found;
        const HANDLE search = FindFirstFileA(".tilegrid-*.tmp", &found);
        if (search == INVALID_HANDLE_VALUE) continue;
        FindClose(search);
        held = hold();
        opened = true;
    }
    const int status = tilegrid::testing::waitChild(process, 60'000);
    if (!opened) return 124;
    if (held == INVALID_HANDLE_VALUE) return 125;
    CloseHandle(held);
    return status;
}
