# SPDX-License-Identifier: MIT
# What a caller's build finds the library by: jxqos.pc for pkg-config and a
# CMake package (find_package(jxqos) gives the imported target jxqos::jxqos),
# both in the development component.
#
# Linking a program against libjxqos.so makes the linker look for the
# libraries libjxqos.so itself needs (the platform libraries), which it does
# not search for in -L directories: both name the library's directory for
# that (-rpath-link). In a staging tree that is the staged directory, found
# through pkg-config's sysroot or from where the package file lies.

# Install directories as jxqos.pc states them: relative ones below ${prefix},
# absolute ones as they are.
foreach(dir LIBDIR INCLUDEDIR)
  if(IS_ABSOLUTE "${CMAKE_INSTALL_${dir}}")
    set(JXQOS_PC_${dir} "${CMAKE_INSTALL_${dir}}")
  else()
    set(JXQOS_PC_${dir} "\${prefix}/${CMAKE_INSTALL_${dir}}")
  endif()
endforeach()
configure_file(${PROJECT_SOURCE_DIR}/cmake/jxqos.pc.in ${PROJECT_BINARY_DIR}/jxqos.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/jxqos.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig
        COMPONENT development)

# The package file finds the library and header relative to its own place,
# so a staged or relocated tree works as installed.
set(JXQOS_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/jxqos)
set(jxqos_full_cmake_dir ${CMAKE_INSTALL_FULL_LIBDIR}/cmake/jxqos)
file(RELATIVE_PATH JXQOS_CONFIG_TO_LIBDIR ${jxqos_full_cmake_dir} ${CMAKE_INSTALL_FULL_LIBDIR})
file(RELATIVE_PATH JXQOS_CONFIG_TO_INCLUDEDIR ${jxqos_full_cmake_dir} ${CMAKE_INSTALL_FULL_INCLUDEDIR})
configure_file(${PROJECT_SOURCE_DIR}/cmake/jxqos-config.cmake.in
               ${PROJECT_BINARY_DIR}/jxqos-config.cmake @ONLY)
include(CMakePackageConfigHelpers)
# Same major version, and the same pointer size (a 32-bit target's package
# does not serve a 64-bit build).
write_basic_package_version_file(${PROJECT_BINARY_DIR}/jxqos-config-version.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/jxqos-config.cmake ${PROJECT_BINARY_DIR}/jxqos-config-version.cmake
        DESTINATION ${JXQOS_CMAKE_DIR} COMPONENT development)
