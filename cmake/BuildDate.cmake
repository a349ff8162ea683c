# veldrix_build_date(<var>) sets <var> to the C++ expression of the banner's
# build date, an 11-character text in the form of __DATE__ ("Jan  2 1970").
#
# With SOURCE_DATE_EPOCH set, the date is that epoch's day in UTC, worked out
# here rather than left to the compiler: g++ honours the variable for __DATE__
# but clang 14 does not, and both must give the same banner. The date is taken
# each time CMake configures, so set the variable for the configure step.
# Without it, the compiler's __DATE__ is used.
function(veldrix_build_date out)
  set(epoch "$ENV{SOURCE_DATE_EPOCH}")
  if(epoch STREQUAL "")
    set(${out} "__DATE__" PARENT_SCOPE)
    return()
  endif()
  if(NOT epoch MATCHES "^[0-9]+$")
    message(FATAL_ERROR "SOURCE_DATE_EPOCH must be a count of seconds, not '${epoch}'")
  endif()
  string(TIMESTAMP parts "%m;%d;%Y" UTC)
  list(GET parts 0 month)
  list(GET parts 1 day)
  list(GET parts 2 year)
  # English month names whatever the locale, as __DATE__ has them.
  set(names Jan Feb Mar Apr May Jun Jul Aug Sep Oct Nov Dec)
  math(EXPR index "${month} - 1")
  list(GET names ${index} name)
  string(REGEX REPLACE "^0" " " day "${day}")
  set(${out} "\"${name} ${day} ${year}\"" PARENT_SCOPE)
endfunction()
