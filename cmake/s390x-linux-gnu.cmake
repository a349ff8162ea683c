# Cross-compiling for big-endian s390x Linux; its programs run under qemu-s390x.
set(CMAKE_SYSTEM_PROCESSOR s390x)
set(VELDRIX_CROSS_TRIPLET s390x-linux-gnu)
set(VELDRIX_CROSS_EMULATOR qemu-s390x)
include(${CMAKE_CURRENT_LIST_DIR}/LinuxCross.cmake)
