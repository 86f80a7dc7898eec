# SPDX-License-Identifier: MIT
# Manual pages carry the release they describe in their .TH line: the
# version is project(VERSION) and the date that release's entry in
# CHANGELOG.md gives, so no page keeps a copy of either (and a build from the
# same tree gives the same page whenever it runs).
#
#   jxqos_install_manual(<page source> <component>)
#
# configures the page (its @PROJECT_VERSION@ and @JXQOS_RELEASE_DATE@) into
# <build>/man/man<section> and installs it into man<section> of the
# component, the section being the source's suffix.
include_guard(GLOBAL)

function(jxqos_install_manual source component)
  set(changelog ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
  file(STRINGS ${changelog} entry REGEX "^## \\[${PROJECT_VERSION}\\] - [0-9]+-[0-9]+-[0-9]+$")
  if(NOT entry)
    message(FATAL_ERROR "CHANGELOG.md has no dated entry '## [${PROJECT_VERSION}] - YYYY-MM-DD'")
  endif()
  list(GET entry 0 entry)
  string(REGEX REPLACE ".* - " "" JXQOS_RELEASE_DATE "${entry}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${changelog})

  get_filename_component(name ${source} NAME)
  string(REGEX REPLACE ".*\\." "" section "${name}")
  set(page ${PROJECT_BINARY_DIR}/man/man${section}/${name})
  configure_file(${source} ${page} @ONLY)
  install(FILES ${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section} COMPONENT ${component})
endfunction()
