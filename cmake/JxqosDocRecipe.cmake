# SPDX-License-Identifier: MIT
# Reads a command recipe out of a Markdown document, so that a test runs
# exactly what the document tells a reader to run.
#
#   jxqos_doc_recipe(<out-var> <markdown-file> <text>)
#
# sets <out-var> to the lines of the first fenced code block of the file that
# holds <text>, each without its indentation, joined by newlines; fails at
# configure when there is none. Configure runs again when the file changes.
function(jxqos_doc_recipe out file text)
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
  file(STRINGS ${file} lines)
  set(in_block FALSE)
  set(block "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^[ \t]*```")
      if(in_block)
        string(FIND "${block}" "${text}" at)
        if(NOT at EQUAL -1)
          string(REGEX REPLACE "\n$" "" block "${block}")
          set(${out} "${block}" PARENT_SCOPE)
          return()
        endif()
        set(in_block FALSE)
      else()
        set(in_block TRUE)
        set(block "")
      endif()
    elseif(in_block)
      string(REGEX REPLACE "^[ \t]+" "" line "${line}")
      string(APPEND block "${line}\n")
    endif()
  endforeach()
  message(FATAL_ERROR "${file} has no code block that holds '${text}'")
endfunction()
