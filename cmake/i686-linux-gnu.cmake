# The Linux program for 32-bit x86 (i386), whose floating point may be worked
# out in x87 registers, cross built with Debian's compiler
# (package g++-i686-linux-gnu).
set(CMAKE_SYSTEM_PROCESSOR i686)
set(TILEGRID_CROSS_TRIPLE i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
