# What the Linux cross builds share. The toolchain file that includes this
# sets CMAKE_SYSTEM_PROCESSOR and TILEGRID_CROSS_TRIPLE, the GNU triple of
# Debian's cross compiler (package g++-<triple>), first.
set(CMAKE_SYSTEM_NAME Linux)

find_program(CMAKE_CXX_COMPILER NAMES ${TILEGRID_CROSS_TRIPLE}-g++ REQUIRED)

# Debian keeps the target's C library and C++ runtime under /usr/<triple>:
# libraries and headers come from there only, programs from the build
# machine.
set(CMAKE_FIND_ROOT_PATH /usr/${TILEGRID_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# No linker flags here: the program is linked statically on its own target
# (TILEGRID_STATIC), so that an emulator runs it without the target's
# loader and libraries.
