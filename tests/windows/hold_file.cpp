// A Windows program for the Windows tests: holds a file open for writing, as
// another program would, while it runs a command, and ends with the
// command's exit status.
//
//   tilegrid_hold_file shared|locked FILE PROGRAM [WORD...]
//
// "shared" opens FILE as the C runtime's streams open a file for writing
// (others may read and write it too); "locked" lets nobody else open it.
// FILE is created when it does not exist. Status 125 when FILE cannot be
// opened, 126 when PROGRAM cannot be started.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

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

HANDLE inheritable(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
        SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    }
    return handle;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const DWORD sharing = std::strcmp(argv[1], "shared") == 0 ? FILE_SHARE_READ | FILE_SHARE_WRITE : 0;
    const HANDLE held = CreateFileA(argv[2], GENERIC_WRITE, sharing, nullptr, OPEN_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (held == INVALID_HANDLE_VALUE) return 125;

    std::string line = commandLine(argc - 3, argv + 3);
    STARTUPINFOA startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable(STD_ERROR_HANDLE);
    PROCESS_INFORMATION process;
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process)) {
        return 126;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD status = 126;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    CloseHandle(held);
    return static_cast<int>(status);
}
