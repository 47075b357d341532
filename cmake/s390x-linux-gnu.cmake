# The Linux program for 64-bit IBM Z (s390x), which is big-endian, cross built
# with Debian's compiler
# (package g++-s390x-linux-gnu).
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(TILEGRID_CROSS_TRIPLE s390x-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
