# Warnings are errors everywhere; the shipped code gets the strict set.
set(JXQOS_BASE_WARNINGS -Wall -Wextra -Wformat=2 -Werror)
set(JXQOS_STRICT_WARNINGS
    ${JXQOS_BASE_WARNINGS} -Wshadow -Wconversion -Wsign-conversion -Wcast-qual -Wundef
    -Wnull-dereference -Wdouble-promotion -Wmissing-declarations -Wvla)
set(JXQOS_STRICT_CXX_WARNINGS -Wold-style-cast -Wnon-virtual-dtor -Wuseless-cast)

function(jxqos_strict_warnings target)
  target_compile_options(${target} PRIVATE ${JXQOS_STRICT_WARNINGS}
                         $<$<COMPILE_LANGUAGE:CXX>:${JXQOS_STRICT_CXX_WARNINGS}>)
endfunction()

function(jxqos_base_warnings target)
  target_compile_options(${target} PRIVATE ${JXQOS_BASE_WARNINGS})
endfunction()
