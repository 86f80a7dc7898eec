# SPDX-License-Identifier: MIT
# Checks the revision group settings and writes them into the generated header
# jxqos_revisions.h, which the INTERFACE target jxqos_revisions carries.
function(jxqos_check_revision_settings)
  set(all_revisions ${JXQOS_REV_A} ${JXQOS_REV_B} ${JXQOS_REV_C})
  list(LENGTH JXQOS_REV_A count_a)
  list(LENGTH JXQOS_REV_B count_b)
  list(LENGTH JXQOS_REV_C count_c)
  if(NOT count_a EQUAL 1 OR NOT count_b EQUAL 1 OR NOT count_c EQUAL 3)
    message(FATAL_ERROR "JXQOS_REV_A and JXQOS_REV_B take one revision number each, "
                        "JXQOS_REV_C three separated by semicolons "
                        "(got A='${JXQOS_REV_A}' B='${JXQOS_REV_B}' C='${JXQOS_REV_C}')")
  endif()
  foreach(revision IN LISTS all_revisions)
    if(NOT revision MATCHES "^-?[0-9]+$")
      message(FATAL_ERROR "Revision '${revision}' is not a decimal integer")
    endif()
    if(revision LESS -2147483648 OR revision GREATER 2147483647)
      message(FATAL_ERROR "Revision '${revision}' does not fit an int")
    endif()
  endforeach()
  set(unique ${all_revisions})
  list(REMOVE_DUPLICATES unique)
  list(LENGTH unique count_unique)
  if(NOT count_unique EQUAL 5)
    message(FATAL_ERROR "The five revision numbers must differ: ${all_revisions}")
  endif()
  list(JOIN JXQOS_REV_C ", " jxqos_rev_c_list)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/jxqos_revisions.h.in
                 ${PROJECT_BINARY_DIR}/generated/jxqos_revisions.h @ONLY)
  add_library(jxqos_revisions INTERFACE)
  target_include_directories(jxqos_revisions INTERFACE ${PROJECT_BINARY_DIR}/generated)
endfunction()
