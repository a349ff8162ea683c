# Shared by the toolchain files of the other Linux CPUs: Debian's cross
# compilers for VELDRIX_CROSS_TRIPLET, the target's own libraries, and the
# qemu-user emulator that ctest and the tests' child processes run the
# target's programs through where this machine cannot run them itself.
# Everything is linked statically: the program and the tests need none of the
# target's shared libraries on the machine that runs them.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_C_COMPILER ${VELDRIX_CROSS_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${VELDRIX_CROSS_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${VELDRIX_CROSS_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT -static)

if(VELDRIX_CROSS_EMULATOR)
  find_program(VELDRIX_EMULATOR_PATH ${VELDRIX_CROSS_EMULATOR})
  if(NOT VELDRIX_EMULATOR_PATH)
    message(FATAL_ERROR
            "${VELDRIX_CROSS_EMULATOR} not found: apt-get install qemu-user")
  endif()
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELDRIX_EMULATOR_PATH})
endif()
