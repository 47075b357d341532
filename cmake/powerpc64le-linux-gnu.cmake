# The Linux program for 64-bit little-endian POWER (ppc64el), cross built with
# Debian's compiler
# (package g++-powerpc64le-linux-gnu).
set(CMAKE_SYSTEM_PROCESSOR ppc64le)
set(TILEGRID_CROSS_TRIPLE powerpc64le-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
