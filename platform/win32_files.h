// What the Windows files of the platform layer share: paths for the wide
// file calls, and the steps on open files.
#pragma once

#include "platform/file_system.h"

#include <cstddef>
#include <cstdint>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace tilegrid::platform::detail {

inline HANDLE handleOf(const Handle& handle) { return reinterpret_cast<HANDLE>(handle.value()); }

inline Handle handleFrom(HANDLE handle) { return Handle(reinterpret_cast<std::intptr_t>(handle)); }

// The path to hand to a wide file call for `path`, held as WTF-8. Every file
// call goes through it. False when the bytes are no WTF-8: they then name
// nothing that Windows can hold.
bool widePath(const char* path, std::wstring& wide);

// Names such as NUL, CON, AUX or COM1, also with an extension, open a device
// instead of a file on the Windows versions that reserve them: reading one
// may wait forever, and writing one keeps nothing.
inline bool isFileOnDisk(HANDLE handle) { return GetFileType(handle) == FILE_TYPE_DISK; }

// False on the first failed or empty write.
bool writeAll(HANDLE handle, const char* data, std::size_t size);
ReadResult readSome(HANDLE handle, char* buffer, std::size_t capacity);

}  // namespace tilegrid::platform::detail
