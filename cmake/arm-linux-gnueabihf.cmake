# The Linux program for 32-bit Arm with hardware floating point (armhf), cross
# built with Debian's compiler
# (package g++-arm-linux-gnueabihf).
set(CMAKE_SYSTEM_PROCESSOR arm)
set(TILEGRID_CROSS_TRIPLE arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
