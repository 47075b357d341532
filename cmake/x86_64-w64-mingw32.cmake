# A 64-bit build of the Windows program (package g++-mingw-w64-x86-64). It
# runs the test suites quickly under wine64 where 32-bit Linux programs, and
# so 32-bit Wine, can only be emulated.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(TILEGRID_MINGW_PREFIX x86_64-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
