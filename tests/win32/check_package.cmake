# Builds the Windows package in a folder of its own and checks it: a ZIP
# named veldrix-<version>-win64.zip holding exactly veldrix.exe, README.md
# and LICENSE, and a veldrix.exe that needs no DLL beyond the system's.
#   cmake -DBUILD=<build folder> -DOUT=<folder> -DVERSION=<version>
#         -DOBJDUMP=<objdump> -P check_package.cmake
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${CMAKE_CPACK_COMMAND} -G ZIP -B ${OUT}
                        --config ${BUILD}/CPackConfig.cmake
                WORKING_DIRECTORY ${BUILD} RESULT_VARIABLE failed
                OUTPUT_QUIET)
if(failed)
  message(FATAL_ERROR "cpack -G ZIP failed")
endif()
set(zip ${OUT}/veldrix-${VERSION}-win64.zip)
if(NOT EXISTS ${zip})
  message(FATAL_ERROR "no ${zip}")
endif()

file(MAKE_DIRECTORY ${OUT}/unpacked)
execute_process(COMMAND ${CMAKE_COMMAND} -E tar xf ${zip}
                WORKING_DIRECTORY ${OUT}/unpacked COMMAND_ERROR_IS_FATAL ANY)
file(GLOB_RECURSE unpacked RELATIVE ${OUT}/unpacked ${OUT}/unpacked/*)
list(SORT unpacked)
if(NOT unpacked STREQUAL "LICENSE;README.md;veldrix.exe")
  message(FATAL_ERROR "the package holds: ${unpacked}")
endif()

# The DLLs every Windows has; anything else would have to be shipped.
execute_process(COMMAND ${OBJDUMP} -p ${OUT}/unpacked/veldrix.exe
                OUTPUT_VARIABLE headers COMMAND_ERROR_IS_FATAL ANY)
string(REGEX MATCHALL "DLL Name: [^\n]+" imports "${headers}")
if(NOT imports)
  message(FATAL_ERROR "no imports found in veldrix.exe")
endif()
foreach(import IN LISTS imports)
  string(REPLACE "DLL Name: " "" dll "${import}")
  string(TOLOWER "${dll}" dll)
  if(NOT dll MATCHES "^(kernel32|msvcrt|advapi32|user32)\\.dll$")
    message(FATAL_ERROR "veldrix.exe needs ${dll}")
  endif()
endforeach()
file(REMOVE_RECURSE ${OUT})
