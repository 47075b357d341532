# What both Windows cross builds share. The toolchain file that includes this
# sets CMAKE_SYSTEM_PROCESSOR and TILEGRID_MINGW_PREFIX first.
set(CMAKE_SYSTEM_NAME Windows)

# The win32 thread model: the program uses no threads, and this variant needs
# no winpthread library.
find_program(CMAKE_CXX_COMPILER NAMES ${TILEGRID_MINGW_PREFIX}-g++-win32 ${TILEGRID_MINGW_PREFIX}-g++ REQUIRED)
find_program(CMAKE_RC_COMPILER NAMES ${TILEGRID_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${TILEGRID_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The program's static link options sit on its target (CMakeLists.txt), where
# a build's own linker flags cannot take them away.
