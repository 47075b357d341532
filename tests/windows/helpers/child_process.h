// For the Windows test helpers: runs a command line as a child process that
// shares this one's standard handles, and waits for it to end.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstring>
#include <string>
#include <utility>

namespace tilegrid::testing {

// Starts the child; false when it cannot be started.
inline bool startChild(std::wstring line, PROCESS_INFORMATION& process) {
    const auto inheritable = [](DWORD which) {
        const HANDLE handle = GetStdHandle(which);
        if (handle != nullptr && handle != INVALID_HANDLE_VALUE) {
            SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
        }
        return handle;
    };
    STARTUPINFOW startup;
    std::memset(&startup, 0, sizeof startup);
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(STD_INPUT_HANDLE);
    startup.hStdOutput = inheritable(STD_OUTPUT_HANDLE);
    startup.hStdError = inheritable(STD_ERROR_HANDLE);
    return CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process) != 0;
}

// Waits for a started child to end: its exit status. A child that has not
// ended after `milliseconds` is ended, with status 123, so that a test of a
// program that would wait for ever fails instead of waiting with it.
inline int waitChild(PROCESS_INFORMATION& process, DWORD milliseconds = INFINITE) {
    if (WaitForSingleObject(process.hProcess, milliseconds) == WAIT_TIMEOUT) {
        TerminateProcess(process.hProcess, 123);
        WaitForSingleObject(process.hProcess, INFINITE);
    }
    DWORD status = 126;
    GetExitCodeProcess(process.hProcess, &status);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return static_cast<int>(status);
}

// The child's exit status; 126 when it cannot be started.
inline int runChild(std::wstring line, DWORD milliseconds = INFINITE) {
    PROCESS_INFORMATION process;
    return startChild(std::move(line), process) ? waitChild(process, milliseconds) : 126;
}

}  // namespace tilegrid::testing
