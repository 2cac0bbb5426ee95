# Installation of the libraries, headers, programs and man pages; the CMake
# package config (find_package(tovra)), the pkg-config file tovra.pc and the
# Debian package (cpack -G DEB in the build directory).
#
# Included by the top-level CMakeLists.txt after every target is defined.
# Targets that are not part of this tree (yet) are skipped.

option(TOVRA_INSTALL "Generate the install rules and the package" ${PROJECT_IS_TOP_LEVEL})
if(NOT TOVRA_INSTALL)
  return()
endif()

include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

# The targets carry $<INSTALL_INTERFACE:include>: the headers must go there.
if(NOT CMAKE_INSTALL_INCLUDEDIR STREQUAL "include")
  message(FATAL_ERROR "tovra: the exported targets expect the headers in include/, "
                      "not in CMAKE_INSTALL_INCLUDEDIR=${CMAKE_INSTALL_INCLUDEDIR}")
endif()

set(TOVRA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tovra)

# --- Libraries and headers ---------------------------------------------------

set(_tovra_libraries dralvo tovra)
set(_tovra_headers
  ${PROJECT_SOURCE_DIR}/src/libdralvo/Dralvo.h
  ${PROJECT_SOURCE_DIR}/src/tovra/tovra.h)
if(TARGET tovradec)
  list(APPEND _tovra_libraries tovradec)
  list(APPEND _tovra_headers ${PROJECT_SOURCE_DIR}/src/tovradec/tovradec.h)
endif()

install(TARGETS ${_tovra_libraries}
  EXPORT tovraTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES ${_tovra_headers} DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

# --- Programs and their man pages --------------------------------------------

set(_tovra_programs "")
foreach(program tovrademo tovramon)
  if(TARGET ${program})
    list(APPEND _tovra_programs ${program})
  endif()
endforeach()
install(TARGETS ${_tovra_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# Compressed with gzip -9n as Debian installs them, plain where gzip is missing.
find_program(TOVRA_GZIP gzip)
mark_as_advanced(TOVRA_GZIP)
set(_tovra_man_pages "")
foreach(program IN LISTS _tovra_programs)
  set(page ${PROJECT_SOURCE_DIR}/man/${program}.1)
  if(NOT EXISTS ${page})
    message(WARNING "tovra: no man page ${page} for ${program}")
    continue()
  endif()
  if(TOVRA_GZIP)
    set(packed ${PROJECT_BINARY_DIR}/man/${program}.1.gz)
    add_custom_command(OUTPUT ${packed}
      COMMAND ${CMAKE_COMMAND} -DGZIP=${TOVRA_GZIP} -DINPUT=${page} -DOUTPUT=${packed}
              -P ${CMAKE_CURRENT_LIST_DIR}/gzip-file.cmake
      DEPENDS ${page} ${CMAKE_CURRENT_LIST_DIR}/gzip-file.cmake
      COMMENT "Compressing the man page ${program}.1"
      VERBATIM)
    list(APPEND _tovra_man_pages ${packed})
  else()
    list(APPEND _tovra_man_pages ${page})
  endif()
endforeach()
add_custom_target(tovra_man_pages ALL DEPENDS ${_tovra_man_pages})
install(FILES ${_tovra_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# --- CMake package config ----------------------------------------------------

install(EXPORT tovraTargets
  NAMESPACE tovra::
  FILE tovraTargets.cmake
  DESTINATION ${TOVRA_CMAKE_DIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/tovraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tovraConfig.cmake
  INSTALL_DESTINATION ${TOVRA_CMAKE_DIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/tovraConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/tovraConfig.cmake
  ${PROJECT_BINARY_DIR}/tovraConfigVersion.cmake
  DESTINATION ${TOVRA_CMAKE_DIR})

# --- pkg-config --------------------------------------------------------------

# Relocatable like the CMake package: the prefix is found from the .pc file's
# own place, so cmake --install --prefix DIR and the .deb both work.
set(_tovra_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(TOVRA_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
  set(TOVRA_PC_LIBDIR ${CMAKE_INSTALL_FULL_LIBDIR})
else()
  file(RELATIVE_PATH _tovra_pc_up /${_tovra_pc_dir} /)
  string(REGEX REPLACE "/$" "" _tovra_pc_up "${_tovra_pc_up}")
  set(TOVRA_PC_PREFIX "\${pcfiledir}/${_tovra_pc_up}")
  set(TOVRA_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
endif()
set(TOVRA_PC_INCLUDEDIR "\${prefix}/include")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tovra.pc.in ${PROJECT_BINARY_DIR}/tovra.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tovra.pc DESTINATION ${_tovra_pc_dir})

# --- Debian package ----------------------------------------------------------

set(CPACK_GENERATOR "DEB")
set(CPACK_PACKAGE_NAME "tovra")
set(CPACK_PACKAGE_VENDOR "tovra developers")
set(CPACK_PACKAGE_CONTACT "tovra developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "drive a vehicle instrument cluster over SocketCAN")
set(CPACK_PACKAGING_INSTALL_PREFIX "/usr")
set(CPACK_STRIP_FILES ON)  # the programs; static libraries are never stripped
set(CPACK_DEBIAN_PACKAGE_MAINTAINER "tovra developers")
set(CPACK_DEBIAN_PACKAGE_SECTION "libdevel")
set(CPACK_DEBIAN_PACKAGE_PRIORITY "optional")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
# The libraries are static; the programs need the C and C++ run-time
# libraries, which dpkg-shlibdeps finds (CPack skips it when it is missing).
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The long description; the summary above is its first line.
set(_tovra_parts
  " - dralvo: one raw SocketCAN socket bound to a named interface,"
  " - tovra: the cluster driver, the frames the cluster listens to,")
if(TARGET tovradec)
  list(APPEND _tovra_parts " - tovradec: the cluster's state decoded from those frames,")
endif()
list(APPEND _tovra_parts " - tovrademo: animates the cluster on a CAN interface,")
if(TARGET tovramon)
  list(APPEND _tovra_parts " - tovramon: shows what the cluster is told on a CAN interface,")
endif()
string(REPLACE ";" "\n" _tovra_parts "${_tovra_parts}")
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
  "C++17 static libraries and programs that make a vehicle instrument cluster
show speed, engine speed, coolant temperature, lamps and display flags, from
a Linux computer with a CAN interface:
${_tovra_parts}
with their headers, a CMake package (find_package(tovra)), a pkg-config file
(tovra.pc) and man pages.")
set(CPACK_SOURCE_GENERATOR "TGZ")
set(CPACK_SOURCE_IGNORE_FILES "/\\\\.git/" "/build/")

include(CPack)
