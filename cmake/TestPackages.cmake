# GoogleTest and Google Benchmark from Debian's packages, looked for only
# when tests or benchmarks are built; nothing is downloaded. Sets
# VELDRIX_TESTS_ENABLED, and VELDRIX_MISSING to the one line that says what
# to install when something asked for is not there.

set(VELDRIX_MISSING "")
macro(veldrix_missing what package)
  set(VELDRIX_MISSING "${what} not found: apt-get install ${package}")
endmacro()

set(VELDRIX_TESTS_ENABLED OFF)
if(WIN32)
  # The Windows tests build GoogleTest for the target from its sources, and
  # say themselves what they lack.
  if(VELDRIX_BUILD_TESTS)
    set(VELDRIX_TESTS_ENABLED ON)
  endif()
elseif(CMAKE_CROSSCOMPILING)
  # Built for another CPU, the tests take GoogleTest compiled for it from
  # Debian's sources: the host's libgtest-dev is of no use to them.
  set(VELDRIX_GOOGLETEST_SOURCE /usr/src/googletest CACHE PATH
      "GoogleTest sources to build for the target")
  set(found FALSE)
  if(EXISTS ${VELDRIX_GOOGLETEST_SOURCE}/CMakeLists.txt)
    set(found TRUE)
  endif()
  if(VELDRIX_BUILD_TESTS STREQUAL "AUTO")
    set(VELDRIX_TESTS_ENABLED ${found})
  elseif(VELDRIX_BUILD_TESTS)
    if(NOT found)
      veldrix_missing("GoogleTest sources" googletest)
    endif()
    set(VELDRIX_TESTS_ENABLED ON)
  endif()
elseif(VELDRIX_BUILD_TESTS STREQUAL "AUTO")
  find_package(GTest QUIET)
  set(VELDRIX_TESTS_ENABLED ${GTest_FOUND})
  if(NOT GTest_FOUND)
    message(STATUS "GoogleTest not found: the tests are not built "
            "(apt-get install libgtest-dev builds them)")
  endif()
elseif(VELDRIX_BUILD_TESTS)
  find_package(GTest QUIET)
  if(NOT GTest_FOUND)
    veldrix_missing(GoogleTest libgtest-dev)
  endif()
  set(VELDRIX_TESTS_ENABLED ON)
endif()

if(VELDRIX_BUILD_BENCH)
  find_package(benchmark QUIET)
  if(NOT benchmark_FOUND)
    veldrix_missing("Google Benchmark" libbenchmark-dev)
  endif()
endif()
