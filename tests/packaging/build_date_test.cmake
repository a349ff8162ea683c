# Checks veldrix_build_date against dates worked out by hand: run with
# cmake -DMODULE=<path of BuildDate.cmake> -P build_date_test.cmake
cmake_minimum_required(VERSION 3.25)
include(${MODULE})

set(cases
  "0|\"Jan  1 1970\""
  "86399|\"Jan  1 1970\""          # the last second of a day, in UTC
  "86400|\"Jan  2 1970\""
  "951782400|\"Feb 29 2000\""      # a leap day
  "1700000000|\"Nov 14 2023\""
  "1767225599|\"Dec 31 2025\""
  "|__DATE__")                     # unset: the compiler's own date

set(failures 0)
foreach(case IN LISTS cases)
  string(REPLACE "|" ";" fields "${case}")
  list(GET fields 0 epoch)
  list(GET fields 1 expected)
  set(ENV{SOURCE_DATE_EPOCH} "${epoch}")
  veldrix_build_date(date)
  if(NOT date STREQUAL expected)
    message(SEND_ERROR "SOURCE_DATE_EPOCH=${epoch}: got ${date}, expected ${expected}")
    math(EXPR failures "${failures} + 1")
  endif()
endforeach()
if(failures GREATER 0)
  message(FATAL_ERROR "${failures} build date cases failed")
endif()
