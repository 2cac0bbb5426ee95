# Installation of the libraries, headers, programs and man pages, the DBC
# file, the CMake package config (find_package(tovra)) and one pkg-config
# file per library. Where each part goes is GNUInstallDirs' choice (on
# Debian with the prefix /usr, the libraries and .pc files go to the
# multiarch directory lib/<triplet>). The Debian packages are built from
# these rules by debian/rules.
#
# Included by the top-level CMakeLists.txt after every target is defined.

option(TOVRA_INSTALL "Generate the install rules" ${PROJECT_IS_TOP_LEVEL})
if(NOT TOVRA_INSTALL)
  return()
endif()

include(CMakePackageConfigHelpers)

set(TOVRA_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/tovra)
set(TOVRA_DBC_DIR ${CMAKE_INSTALL_DATADIR}/tovra)

# --- Libraries, headers, DBC file ---------------------------------------------

install(TARGETS dralvo tovra tovradec
  EXPORT tovraTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/src/libdralvo/Dralvo.h
  ${PROJECT_SOURCE_DIR}/src/tovra/tovra.h
  ${PROJECT_SOURCE_DIR}/src/tovradec/tovradec.h
  DESTINATION ${TOVRA_INSTALL_INCLUDEDIR})
install(FILES ${PROJECT_SOURCE_DIR}/data/tovra.dbc DESTINATION ${TOVRA_DBC_DIR})

# --- Programs and their man pages ---------------------------------------------

# Every program the build makes outside tests/ and examples/ is shipped, with
# its man page man/PROGRAM.1.
set(_tovra_programs "")
get_property(_tovra_dirs DIRECTORY ${PROJECT_SOURCE_DIR} PROPERTY SUBDIRECTORIES)
foreach(dir IN LISTS _tovra_dirs)
  if(dir STREQUAL "${PROJECT_SOURCE_DIR}/tests" OR dir STREQUAL "${PROJECT_SOURCE_DIR}/examples")
    continue()
  endif()
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    if(type STREQUAL "EXECUTABLE")
      list(APPEND _tovra_programs ${target})
    endif()
  endforeach()
endforeach()
if(_tovra_programs)
  install(TARGETS ${_tovra_programs} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

# The pages' .TH line takes the version and date from project() and
# TOVRA_RELEASE_DATE (@PROJECT_VERSION@, @TOVRA_RELEASE_DATE@). They are
# compressed with gzip -9n as Debian installs them, plain where gzip is missing.
find_program(TOVRA_GZIP gzip)
mark_as_advanced(TOVRA_GZIP)
set(_tovra_man_pages "")
foreach(program IN LISTS _tovra_programs)
  set(source ${PROJECT_SOURCE_DIR}/man/${program}.1)
  if(NOT EXISTS ${source})
    message(SEND_ERROR "tovra: the program ${program} has no man page ${source}")
    continue()
  endif()
  set(page ${PROJECT_BINARY_DIR}/man/${program}.1)
  configure_file(${source} ${page} @ONLY)
  if(TOVRA_GZIP)
    add_custom_command(OUTPUT ${page}.gz
      COMMAND ${CMAKE_COMMAND} -DGZIP=${TOVRA_GZIP} -DINPUT=${page} -DOUTPUT=${page}.gz
              -P ${CMAKE_CURRENT_LIST_DIR}/gzip-file.cmake
      DEPENDS ${page} ${CMAKE_CURRENT_LIST_DIR}/gzip-file.cmake
      COMMENT "Compressing the man page ${program}.1"
      VERBATIM)
    list(APPEND _tovra_man_pages ${page}.gz)
  else()
    list(APPEND _tovra_man_pages ${page})
  endif()
endforeach()
add_custom_target(tovra_man_pages ALL DEPENDS ${_tovra_man_pages})
install(FILES ${_tovra_man_pages} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# --- The driver's systemd unit --------------------------------------------------

# A template, tovradrive@IFACE.service, under the prefix (/usr/lib/systemd/system
# on Debian, where systemd looks too); installed, never enabled.
set(TOVRA_SYSTEMD_UNIT_DIR lib/systemd/system CACHE STRING
    "Where the systemd unit goes, under the prefix unless absolute")
if(TARGET tovradrive)
  install(FILES ${PROJECT_BINARY_DIR}/systemd/tovradrive@.service
          DESTINATION ${TOVRA_SYSTEMD_UNIT_DIR})
endif()

# --- CMake package config -----------------------------------------------------

install(EXPORT tovraTargets
  NAMESPACE tovra::
  FILE tovraTargets.cmake
  DESTINATION ${TOVRA_CMAKE_DIR})
configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/tovraConfig.cmake.in
  ${PROJECT_BINARY_DIR}/tovraConfig.cmake
  INSTALL_DESTINATION ${TOVRA_CMAKE_DIR}
  PATH_VARS TOVRA_DBC_DIR)
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/tovraConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/tovraConfig.cmake
  ${PROJECT_BINARY_DIR}/tovraConfigVersion.cmake
  DESTINATION ${TOVRA_CMAKE_DIR})

# --- pkg-config ---------------------------------------------------------------

# Relocatable like the CMake package: the prefix is found from the .pc file's
# own place, so cmake --install --prefix DIR and the packages both work.
set(_tovra_pc_dir ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
if(IS_ABSOLUTE ${CMAKE_INSTALL_LIBDIR})
  set(TOVRA_PC_PREFIX ${CMAKE_INSTALL_PREFIX})
else()
  file(RELATIVE_PATH _tovra_pc_up /${_tovra_pc_dir} /)
  string(REGEX REPLACE "/$" "" _tovra_pc_up "${_tovra_pc_up}")
  set(TOVRA_PC_PREFIX "\${pcfiledir}/${_tovra_pc_up}")
endif()
foreach(kind LIBDIR INCLUDEDIR DATADIR)
  if(IS_ABSOLUTE ${CMAKE_INSTALL_${kind}})
    set(TOVRA_PC_${kind} ${CMAKE_INSTALL_${kind}})
  else()
    set(TOVRA_PC_${kind} "\${prefix}/${CMAKE_INSTALL_${kind}}")
  endif()
endforeach()

# tovra_pkg_config(NAME REQUIRES DESCRIPTION): NAME.pc for libNAME.a.
function(tovra_pkg_config name requires description)
  set(TOVRA_PC_NAME ${name})
  set(TOVRA_PC_REQUIRES "${requires}")
  set(TOVRA_PC_DESCRIPTION "${description}")
  configure_file(${CMAKE_CURRENT_FUNCTION_LIST_DIR}/library.pc.in
    ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/pkgconfig/${name}.pc DESTINATION ${_tovra_pc_dir})
endfunction()
tovra_pkg_config(dralvo "" "Raw SocketCAN socket bound to a named interface (static, C++17)")
tovra_pkg_config(tovra dralvo "${PROJECT_DESCRIPTION} (static, C++17)")
tovra_pkg_config(tovradec "" "Instrument cluster state decoded from its CAN frames (static, C++17)")
