# Cross-compiling for 32-bit x86 Linux; this machine runs its programs itself.
set(CMAKE_SYSTEM_PROCESSOR i686)
set(VELDRIX_CROSS_TRIPLET i686-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/LinuxCross.cmake)
