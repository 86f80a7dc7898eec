# SPDX-License-Identifier: MIT
# No build path in anything a build makes, whatever the build type: the
# source tree is named "." and the build tree "build" in debug information,
# __FILE__ and the compilation directory, and the build tree's RUNPATH
# entries are relative to $ORIGIN (an install removes them, but their length
# and the build ID computed over them would stay). The options go on the link line as
# well, since with link-time optimisation the compiler writes the library's
# code and debug information again at the link, in the build tree. The build
# tree is given last: it lies inside the source tree in the presets, and the
# option given last wins where both match.
set(CMAKE_BUILD_RPATH_USE_ORIGIN ON)
include(CheckCCompilerFlag)
set(CMAKE_REQUIRED_QUIET ON)
check_c_compiler_flag("-ffile-prefix-map=${PROJECT_SOURCE_DIR}=." JXQOS_HAS_FILE_PREFIX_MAP)
unset(CMAKE_REQUIRED_QUIET)
if(JXQOS_HAS_FILE_PREFIX_MAP)
  set(JXQOS_PREFIX_MAPS
      "-ffile-prefix-map=${PROJECT_SOURCE_DIR}=."
      "-ffile-prefix-map=${PROJECT_BINARY_DIR}=build")
  add_compile_options(${JXQOS_PREFIX_MAPS})
  add_link_options(${JXQOS_PREFIX_MAPS})
endif()
