# Which directory search a POSIX host builds: the Linux one, with the kernel's
# own calls (getdents64, openat2, statx, futex, pidfds of threads, /proc and
# /sys), or the portable one of POSIX.1-2008 calls and C++20's atomic waits
# alone, for hosts without them. Sets
# VELDRIX_POSIX_SEARCH_SOURCES and VELDRIX_POSIX_SEARCH_DEFINITIONS.
include(CheckSymbolExists)
include(CheckStructHasMember)

check_symbol_exists(SYS_getdents64 "sys/syscall.h" VELDRIX_HAVE_GETDENTS64)
check_symbol_exists(SYS_openat2 "sys/syscall.h" VELDRIX_HAVE_OPENAT2)
check_symbol_exists(STATX_MNT_ID "fcntl.h;sys/stat.h" VELDRIX_HAVE_STATX_MNT_ID)
check_symbol_exists(sched_getaffinity "sched.h" VELDRIX_HAVE_SCHED_GETAFFINITY)
check_symbol_exists(SYS_futex "sys/syscall.h" VELDRIX_HAVE_FUTEX)
# Tables of the workers' own: whether the kernel grants them is learnt when
# the program runs.
check_symbol_exists(SYS_pidfd_getfd "sys/syscall.h" VELDRIX_HAVE_PIDFD_GETFD)
check_symbol_exists(SYS_close_range "sys/syscall.h" VELDRIX_HAVE_CLOSE_RANGE)
if(VELDRIX_HAVE_GETDENTS64 AND VELDRIX_HAVE_OPENAT2 AND VELDRIX_HAVE_FUTEX
   AND VELDRIX_HAVE_STATX_MNT_ID AND VELDRIX_HAVE_SCHED_GETAFFINITY
   AND VELDRIX_HAVE_PIDFD_GETFD AND VELDRIX_HAVE_CLOSE_RANGE)
  set(veldrix_search_default linux)
else()
  set(veldrix_search_default portable)
endif()
set(VELDRIX_POSIX_SEARCH ${veldrix_search_default} CACHE STRING
    "The POSIX directory search: linux or portable")
set_property(CACHE VELDRIX_POSIX_SEARCH PROPERTY STRINGS linux portable)
if(NOT VELDRIX_POSIX_SEARCH MATCHES "^(linux|portable)$")
  message(FATAL_ERROR "VELDRIX_POSIX_SEARCH is linux or portable, not "
          "\"${VELDRIX_POSIX_SEARCH}\"")
endif()
if(VELDRIX_POSIX_SEARCH STREQUAL "linux" AND
   NOT veldrix_search_default STREQUAL "linux")
  message(FATAL_ERROR "This host lacks the Linux search's calls: "
          "configure with -DVELDRIX_POSIX_SEARCH=portable")
endif()
message(STATUS "POSIX directory search: ${VELDRIX_POSIX_SEARCH}")

set(VELDRIX_POSIX_SEARCH_DEFINITIONS "")
if(VELDRIX_POSIX_SEARCH STREQUAL "portable")
  # An entry's type from readdir saves a look-up where the system gives it;
  # a look-up that does not trigger an automount, where the system has one.
  check_struct_has_member("struct dirent" d_type "dirent.h"
                          VELDRIX_HAVE_D_TYPE LANGUAGE CXX)
  check_symbol_exists(AT_NO_AUTOMOUNT "fcntl.h" VELDRIX_HAVE_AT_NO_AUTOMOUNT)
  foreach(have VELDRIX_HAVE_D_TYPE VELDRIX_HAVE_AT_NO_AUTOMOUNT)
    if(${have})
      list(APPEND VELDRIX_POSIX_SEARCH_DEFINITIONS ${have}=1)
    endif()
  endforeach()
endif()

set(VELDRIX_POSIX_SEARCH_SOURCES
  platform/posix/dir_reader_${VELDRIX_POSIX_SEARCH}.cc
  platform/posix/drive_directory_${VELDRIX_POSIX_SEARCH}.cc
  platform/posix/read_ahead/fd_table_${VELDRIX_POSIX_SEARCH}.cc
  platform/posix/read_ahead/limits_${VELDRIX_POSIX_SEARCH}.cc
  platform/posix/read_ahead/sleep_word_${VELDRIX_POSIX_SEARCH}.cc)
