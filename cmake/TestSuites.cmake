# kesta_test_suites(<target> [PER_TEST <suite>...] [EXCLUDE <suite>...]): the CTest tests of the
# GoogleTest suites of <target>, run as `<target> --gtest_filter=<Suite>.*`. A sanitised test
# program spends most of a short test starting up and ending, so a process runs a batch of suites
# whose recorded costs are short together (ListSuites.cmake, cmake/suite-costs.txt); with
# KESTA_SUITES_ALONE=1 in its environment ctest runs a process per suite instead
# (`KESTA_SUITES_ALONE=1 ctest -R '^Suite$'` runs that one suite alone). Suites whose tests need a
# fresh process each (GLib reads the XDG folders once per process, for one) are named after
# PER_TEST and keep a test per test; suites named after EXCLUDE get no test here (their caller
# registers them another way, say inside a wrapper). The suites are read from the program when
# ctest runs (as gtest_discover_tests does in PRE_TEST mode).
set(KESTA_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ListSuites.cmake)
set(KESTA_SUITES_COSTS ${CMAKE_CURRENT_LIST_DIR}/suite-costs.txt)
# A batch's recorded seconds at most (wall seconds of a sanitised run on a loaded machine).
set(KESTA_SUITES_BATCH_SECONDS 8 CACHE STRING "Recorded seconds of the suites one test process runs together")

function(kesta_test_suites target)
    cmake_parse_arguments(ARG "" "" "PER_TEST;EXCLUDE" ${ARGN})
    set(listing ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    set(alone ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_alone.cmake)
    set(loader ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
    file(GENERATE OUTPUT ${loader} CONTENT
"set(KESTA_SUITES_EXE [==[$<TARGET_FILE:${target}>]==])
set(KESTA_SUITES_OUT [==[${listing}]==])
set(KESTA_SUITES_ALONE_OUT [==[${alone}]==])
set(KESTA_SUITES_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(KESTA_SUITES_PER_TEST [==[${ARG_PER_TEST}]==])
set(KESTA_SUITES_EXCLUDE [==[${ARG_EXCLUDE}]==])
set(KESTA_SUITES_COSTS [==[${KESTA_SUITES_COSTS}]==])
set(KESTA_SUITES_BATCH_SECONDS [==[${KESTA_SUITES_BATCH_SECONDS}]==])
if(NOT EXISTS \"\${KESTA_SUITES_OUT}\" OR NOT EXISTS \"\${KESTA_SUITES_ALONE_OUT}\"
   OR \"\${KESTA_SUITES_EXE}\" IS_NEWER_THAN \"\${KESTA_SUITES_OUT}\"
   OR [==[${KESTA_SUITES_COSTS}]==] IS_NEWER_THAN \"\${KESTA_SUITES_OUT}\"
   OR [==[${KESTA_SUITES_SCRIPT}]==] IS_NEWER_THAN \"\${KESTA_SUITES_OUT}\")
    include([==[${KESTA_SUITES_SCRIPT}]==])
endif()
if(\"\$ENV{KESTA_SUITES_ALONE}\")
    include(\"\${KESTA_SUITES_ALONE_OUT}\")
else()
    include(\"\${KESTA_SUITES_OUT}\")
endif()
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${loader})
endfunction()
