# The Linux program for 64-bit RISC-V (riscv64), cross built with Debian's
# compiler
# (package g++-riscv64-linux-gnu).
set(CMAKE_SYSTEM_PROCESSOR riscv64)
set(TILEGRID_CROSS_TRIPLE riscv64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
