# kesta_test_suites(<target> [PER_TEST <suite>...]): one CTest test per GoogleTest suite of
# <target>, run as `<target> --gtest_filter=<Suite>.*`. A sanitised test program spends most of a
# short test starting up, so a process per suite instead of per test saves most of that. Suites
# whose tests need a fresh process each (GLib reads the XDG folders once per process, for one)
# are named after PER_TEST and keep a test per test; suites named after EXCLUDE get no test here
# (their caller registers them another way, say inside a wrapper). The suites are read from the program when
# ctest runs (as gtest_discover_tests does in PRE_TEST mode).
set(KESTA_SUITES_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/ListSuites.cmake)

function(kesta_test_suites target)
    cmake_parse_arguments(ARG "" "" "PER_TEST;EXCLUDE" ${ARGN})
    set(listing ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake)
    set(loader ${CMAKE_CURRENT_BINARY_DIR}/${target}_suites_include.cmake)
    file(GENERATE OUTPUT ${loader} CONTENT
"set(KESTA_SUITES_EXE [==[$<TARGET_FILE:${target}>]==])
set(KESTA_SUITES_OUT [==[${listing}]==])
set(KESTA_SUITES_DIR [==[${CMAKE_CURRENT_BINARY_DIR}]==])
set(KESTA_SUITES_PER_TEST [==[${ARG_PER_TEST}]==])
set(KESTA_SUITES_EXCLUDE [==[${ARG_EXCLUDE}]==])
if(NOT EXISTS \"\${KESTA_SUITES_OUT}\" OR \"\${KESTA_SUITES_EXE}\" IS_NEWER_THAN \"\${KESTA_SUITES_OUT}\")
    include([==[${KESTA_SUITES_SCRIPT}]==])
endif()
include(\"\${KESTA_SUITES_OUT}\")
")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES ${loader})
endfunction()
