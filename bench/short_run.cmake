# SPDX-License-Identifier: MIT
# bench/run itself, one short round per figure, in the native GCC MinSizeRel
# build (the build bench/run makes of its own): so that the benchmarks keep
# working. It builds its trees under this build's tests/bench-run; its cost puts it
# first, beside the other tests rather than after them.
if(NOT CMAKE_CROSSCOMPILING AND NOT JXQOS_SANITIZE AND NOT JXQOS_FUZZ
   AND CMAKE_BUILD_TYPE STREQUAL "MinSizeRel" AND CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_test(NAME bench_run_short
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/short_run_test.sh ${CMAKE_CURRENT_BINARY_DIR}/bench-run)
  set_tests_properties(bench_run_short PROPERTIES
    LABELS bench PROCESSORS 4 COST 1000 TIMEOUT 900 ENVIRONMENT CMAKE_BUILD_PARALLEL_LEVEL=4)
endif()
# The latency picture's writer on a small run of one rate (awk alone).
if(NOT CMAKE_CROSSCOMPILING)
  add_test(NAME latency_picture COMMAND ${CMAKE_CURRENT_LIST_DIR}/latency_svg_test.sh)
  set_tests_properties(latency_picture PROPERTIES LABELS bench)
endif()
