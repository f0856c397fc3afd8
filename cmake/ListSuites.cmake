# Run by ctest (see TestSuites.cmake): lists the suites of KESTA_SUITES_EXE and writes one test
# per suite, or per test for the suites in KESTA_SUITES_PER_TEST, to KESTA_SUITES_OUT; the suites in
# KESTA_SUITES_EXCLUDE are left out.
execute_process(COMMAND ${KESTA_SUITES_EXE} --gtest_list_tests
                OUTPUT_VARIABLE listing RESULT_VARIABLE status TIMEOUT 60)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "${KESTA_SUITES_EXE} --gtest_list_tests failed (${status}):\n${listing}")
endif()
string(REPLACE "\n" ";" lines "${listing}")
set(script "")
set(suite "")
set(per_test FALSE)
macro(kesta_add_test name filter)
    string(APPEND script
           "add_test([==[${name}]==] [==[${KESTA_SUITES_EXE}]==] [==[--gtest_filter=${filter}]==])\n"
           "set_tests_properties([==[${name}]==] PROPERTIES WORKING_DIRECTORY [==[${KESTA_SUITES_DIR}]==])\n")
endmacro()
foreach(line IN LISTS lines)
    # Suite lines start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ...");
    # their tests follow, indented ("  Test" or "  Test/0  # GetParam() = ...").
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        set(suite ${CMAKE_MATCH_1})
        string(REGEX REPLACE "^.*/" "" bare ${suite})
        list(FIND KESTA_SUITES_PER_TEST "${bare}" at)
        list(FIND KESTA_SUITES_EXCLUDE "${bare}" excluded)
        if(excluded GREATER -1)
            set(per_test FALSE)
        elseif(at GREATER -1)
            set(per_test TRUE)
        else()
            set(per_test FALSE)
            kesta_add_test(${suite} "${suite}.*")
        endif()
    elseif(per_test AND line MATCHES "^  ([^ ]+)")
        kesta_add_test(${suite}.${CMAKE_MATCH_1} ${suite}.${CMAKE_MATCH_1})
    endif()
endforeach()
file(WRITE ${KESTA_SUITES_OUT} "${script}")
