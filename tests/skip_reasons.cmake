# Run by ctest after the tests (CTEST_CUSTOM_POST_TEST): prints why each
# skipped test did not run, which ctest's own summary leaves out, from the
# reports GoogleTest wrote into the folder REPORTS:
#   cmake -DREPORTS=build/test/Testing/reports -P skip_reasons.cmake
cmake_minimum_required(VERSION 3.25)
# A parameterised test's name holds slashes, so its report lies in folders.
file(GLOB_RECURSE reports "${REPORTS}/*.xml")
list(SORT reports)
set(reasons "")
foreach(report IN LISTS reports)
  file(READ "${report}" text)
  # The entities' semicolons would split CMake's lists.
  string(REPLACE ";" "<sc>" text "${text}")
  # <testcase name="N" ... classname="S"> <skipped message="FILE:LINE&#x0A;WHY">
  string(REGEX MATCHALL
         "<testcase name=\"[^\"]*\"[^>]*classname=\"[^\"]*\">[ \n]*<skipped message=\"[^\"]*\""
         skips "${text}")
  foreach(skip IN LISTS skips)
    string(REGEX MATCH
           "^<testcase name=\"([^\"]*)\".*classname=\"([^\"]*)\".*<skipped message=\"([^\"]*)\"$"
           fields "${skip}")
    set(test "${CMAKE_MATCH_2}.${CMAKE_MATCH_1}")
    set(why "${CMAKE_MATCH_3}")
    # The message starts with where the test gave up.
    string(REGEX REPLACE "^[^&]*:[0-9]+&#x0A<sc>" "" why "${why}")
    foreach(entity IN ITEMS "#x0A: " "quot:\"" "apos:'" "lt:<" "gt:>" "amp:&")
      string(REGEX MATCH "^([^:]*):(.*)$" parts "${entity}")
      string(REPLACE "&${CMAKE_MATCH_1}<sc>" "${CMAKE_MATCH_2}" why "${why}")
    endforeach()
    string(STRIP "${why}" why)
    if(why STREQUAL "")
      set(why "no reason given")
    endif()
    list(APPEND reasons "  ${test}: ${why}")
  endforeach()
endforeach()
# On standard output: ctest passes on only that of the commands it runs.
if(reasons)
  execute_process(COMMAND ${CMAKE_COMMAND} -E echo "Why tests were skipped:")
  foreach(entry IN LISTS reasons)
    string(REPLACE "<sc>" ";" entry "${entry}")
    execute_process(COMMAND ${CMAKE_COMMAND} -E echo "${entry}")
  endforeach()
endif()
