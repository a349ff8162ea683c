# The hardened build: stack protector, fortified library calls, control-flow
# protection, and a read-only GOT bound at start (full RELRO). With
# VELDRIX_DPKG_BUILDFLAGS the flags of dpkg-buildflags come first, as in a
# Debian package build, and only what they lack is added.

if(VELDRIX_DPKG_BUILDFLAGS)
  find_program(VELDRIX_DPKG_BUILDFLAGS_TOOL dpkg-buildflags REQUIRED)
  foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
    execute_process(COMMAND ${VELDRIX_DPKG_BUILDFLAGS_TOOL} --get ${kind}
                    OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE
                    COMMAND_ERROR_IS_FATAL ANY)
    if(kind STREQUAL "LDFLAGS")
      string(APPEND CMAKE_EXE_LINKER_FLAGS " ${flags}")
    else()
      string(APPEND CMAKE_CXX_FLAGS " ${flags}")
    endif()
  endforeach()
endif()

# ELF only: the PE linker has no RELRO, and mingw's fortified calls need a
# library of their own.
if(VELDRIX_HARDENING AND NOT WIN32)
  set(flags "${CMAKE_CXX_FLAGS} ${CMAKE_CXX_FLAGS_${CMAKE_BUILD_TYPE}}")
  if(NOT flags MATCHES "-fstack-protector")
    add_compile_options(-fstack-protector-strong)
  endif()
  # x86 only: the compilers for other CPUs reject the flag.
  include(CheckCXXCompilerFlag)
  check_cxx_compiler_flag(-fcf-protection VELDRIX_TAKES_CF_PROTECTION)
  if(VELDRIX_TAKES_CF_PROTECTION AND NOT flags MATCHES "-fcf-protection")
    add_compile_options(-fcf-protection)
  endif()
  # Fortified calls need the optimiser; a compiler may define the macro
  # already, so it is set anew.
  if(NOT flags MATCHES "_FORTIFY_SOURCE")
    add_compile_options($<$<NOT:$<CONFIG:Debug>>:-U_FORTIFY_SOURCE>
                        $<$<NOT:$<CONFIG:Debug>>:-D_FORTIFY_SOURCE=3>)
  endif()
  add_link_options(LINKER:-z,relro LINKER:-z,now)
endif()
