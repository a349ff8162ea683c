# Installation, and the Debian package that CPack builds from it
# (`cpack -G DEB` in the build folder).
include(GNUInstallDirs)

# The program and its README, in every installation.
install(TARGETS veldrix RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR}
        COMPONENT program)
install(FILES README.md DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT program)

# `cmake --install` keeps the manual page and the licence as they are.
install(FILES docs/veldrix.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
        COMPONENT plain)
install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR} COMPONENT plain)

# The package holds them in Debian's form instead: the page compressed with
# no name or time stamp in the gzip header, the licence as `copyright`, and a
# changelog. Only CPack asks for this component.
set(VELDRIX_DEB_MAINTAINER "VELDRIX authors <veldrix@example.org>"
    CACHE STRING "Maintainer field of the Debian package")

set(deb_dir ${CMAKE_CURRENT_BINARY_DIR}/debian)
file(MAKE_DIRECTORY ${deb_dir})
find_program(VELDRIX_GZIP gzip)
if(VELDRIX_GZIP)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
               ${CMAKE_CURRENT_SOURCE_DIR}/docs/veldrix.1
               ${CMAKE_CURRENT_SOURCE_DIR}/packaging/changelog.in)
  execute_process(COMMAND ${VELDRIX_GZIP} -9 -n -c
                          ${CMAKE_CURRENT_SOURCE_DIR}/docs/veldrix.1
                  OUTPUT_FILE ${deb_dir}/veldrix.1.gz
                  COMMAND_ERROR_IS_FATAL ANY)
  # The changelog's date is the build's: SOURCE_DATE_EPOCH when set.
  string(TIMESTAMP VELDRIX_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
  configure_file(packaging/changelog.in ${deb_dir}/changelog @ONLY)
  execute_process(COMMAND ${VELDRIX_GZIP} -9 -n -c ${deb_dir}/changelog
                  OUTPUT_FILE ${deb_dir}/changelog.gz
                  COMMAND_ERROR_IS_FATAL ANY)
  install(FILES ${deb_dir}/veldrix.1.gz
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1
          COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES ${deb_dir}/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR}
          COMPONENT debian EXCLUDE_FROM_ALL)
  install(FILES LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR}
          RENAME copyright COMPONENT debian EXCLUDE_FROM_ALL)
else()
  message(WARNING "gzip not found: the Debian package would lack its manual page")
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME veldrix)
set(CPACK_PACKAGE_VENDOR "the VELDRIX authors")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "view the directory tree of a drive")
set(CPACK_PACKAGE_DESCRIPTION
    "VELDRIX scans every directory of a drive, counts the files each one holds
directly, and prints the whole tree, one line per directory, with
box-drawing connectors and the file count behind each name. It keeps the
command line, messages and output of a DOS and OS/2 utility, without the
limits of its 16-bit design.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_COMPONENTS_GROUPING ALL_COMPONENTS_IN_ONE)
set(CPACK_COMPONENTS_ALL program debian)

set(CPACK_DEBIAN_PACKAGE_NAME veldrix)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VELDRIX_DEB_MAINTAINER}")
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# Built for another CPU, the package is for that CPU's Debian architecture,
# and the program is linked statically (cmake/LinuxCross.cmake): it needs no
# package at all, and dpkg-shlibdeps could not read the target's libraries.
if(CMAKE_CROSSCOMPILING)
  set(deb_architectures aarch64:arm64 i686:i386 s390x:s390x)
  foreach(pair IN LISTS deb_architectures)
    string(REPLACE ":" ";" pair ${pair})
    list(GET pair 0 processor)
    if(processor STREQUAL CMAKE_SYSTEM_PROCESSOR)
      list(GET pair 1 CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    endif()
  endforeach()
  if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
    message(FATAL_ERROR "No Debian architecture for ${CMAKE_SYSTEM_PROCESSOR}")
  endif()
else()
  find_program(VELDRIX_DPKG_SHLIBDEPS dpkg-shlibdeps)
  if(VELDRIX_DPKG_SHLIBDEPS)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  else()
    # The C and C++ libraries of the oldest Debian release this builds on.
    set(CPACK_DEBIAN_PACKAGE_DEPENDS "libc6 (>= 2.34), libstdc++6 (>= 12)")
  endif()
endif()

include(CPack)
