# The 32-bit Windows console program, cross built with Debian's mingw-w64
# compiler (package g++-mingw-w64-i686).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TILEGRID_MINGW_PREFIX i686-w64-mingw32)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
