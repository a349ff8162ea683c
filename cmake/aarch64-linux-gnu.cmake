# Cross-compiling for arm64 Linux; its programs run under qemu-aarch64.
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(VELDRIX_CROSS_TRIPLET aarch64-linux-gnu)
set(VELDRIX_CROSS_EMULATOR qemu-aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/LinuxCross.cmake)
