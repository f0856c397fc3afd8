include(${CMAKE_CURRENT_LIST_DIR}/TestSuites.cmake)

# Build speed. Our own targets compile in unity batches (several sources per compiler run, so the
# headers and the template instances they share are compiled once per batch) and reuse one
# precompiled header of the standard library, {fmt} and the JSON layer. Both are plain switches:
# -DKESTA_UNITY=OFF builds one object per source again (for debugging, or to find a source that
# does not include what it uses); -DKESTA_PCH=OFF drops the precompiled headers.
# A source that cannot share a batch (it defines a macro or a name that collides with its
# neighbours') is named in its library's NO_UNITY list; a clash of two names in anonymous
# namespaces is better fixed by renaming one of them.
# Most of a batch's time goes to what its sources share (headers, template instances, and under the
# sanitisers the inline code each unit instruments again), so large batches pay most: two batches
# of 36 test sources take 40 % less processor time than six of 12. The sizes are upper bounds: a
# target's sources are spread evenly over as few batches as they allow, and 0 makes one batch per
# target. Test sources (unoptimised) share more than the code under test.
option(KESTA_UNITY "Compile our own targets in unity batches" ON)
# A compile of the sanitised build stays within 2 GiB: there a batch of 16 library sources or of 30
# library-test sources (unoptimised) takes up to 1.7 GiB, and the heavier sources have bounds of their
# own (the backend's tests, whose fixtures bring the command road, KESTA_UNITY_APP_TEST_BATCH; the
# command families). Without the sanitisers twice as many library sources fit in that.
if(KESTA_SANITIZE)
    set(kesta_unity_batch_default 16)
else()
    set(kesta_unity_batch_default 32)
endif()
set(KESTA_UNITY_BATCH ${kesta_unity_batch_default} CACHE STRING "Most sources per unity batch of a library or program")
set(KESTA_UNITY_TEST_BATCH 30 CACHE STRING "Most sources per unity batch of a test program")
set(KESTA_UNITY_APP_TEST_BATCH 8 CACHE STRING "Most sources per unity batch of a backend test program")
# clang rejects a precompiled header built with other macro definitions than the target's, and
# the shared one is built once for all targets; the clang builds (fuzzing) are small.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
    set(kesta_pch_default ON)
else()
    set(kesta_pch_default OFF)
endif()
option(KESTA_PCH "Precompile the heavy common headers once for all our targets" ${kesta_pch_default})

set(KESTA_PCH_HEADERS
    <algorithm> <array> <atomic> <chrono> <cstddef> <cstdint> <cstring> <filesystem> <functional> <map>
    <memory> <mutex> <optional> <set> <span> <string> <string_view> <system_error> <thread>
    <unordered_map> <utility> <variant> <vector> <fmt/core.h> <fmt/format.h>
    [["kesta/base/json.hpp"]] [["kesta/base/result.hpp"]] [["kesta/base/utf8.hpp"]] [["kesta/base/log.hpp"]])
set(KESTA_TEST_PCH_HEADERS <gtest/gtest.h> <gmock/gmock.h>)

# g++ takes a precompiled header only where the macros its headers test are defined as they were
# when it was built. GLib's pkg-config flags define _REENTRANT (which today's glibc ignores), so
# every target defines it, with or without GLib.
function(kesta_pch_macros target)
    target_compile_definitions(${target} PRIVATE _REENTRANT)
endfunction()

# Test code is compiled far more often than it runs, and the code under test keeps the build's own
# optimisation: test sources compile unoptimised, three times faster (a precompiled header is only
# taken by targets built with the same optimisation, so its owner follows).
function(kesta_test_optimisation target)
    target_compile_options(${target} PRIVATE -O0)
endfunction()

# The targets that own the precompiled headers (code, tests); every other target reuses one of theirs.
function(kesta_pch_owner kind)
    set(owner kesta_pch_${kind})
    if(TARGET ${owner})
        return()
    endif()
    set(source ${CMAKE_BINARY_DIR}/kesta_pch_${kind}.cpp)
    if(NOT EXISTS ${source})
        file(WRITE ${source} "// The owner of a precompiled header; it compiles nothing of its own.\n")
    endif()
    add_library(${owner} OBJECT ${source})
    kesta_pch_macros(${owner})
    target_include_directories(${owner} PRIVATE ${CMAKE_SOURCE_DIR}/libs/kesta-base/include)
    target_link_libraries(${owner} PRIVATE fmt::fmt)
    set(headers ${KESTA_PCH_HEADERS})
    if(kind STREQUAL "tests")
        target_link_libraries(${owner} PRIVATE GTest::gtest GTest::gmock)
        list(APPEND headers ${KESTA_TEST_PCH_HEADERS})
        kesta_test_optimisation(${owner})
    endif()
    target_precompile_headers(${owner} PRIVATE ${headers})
endfunction()

# kesta_build_speed(<target> [TESTS] [SEPARATE] [BATCH <most>] [NO_UNITY <source>...]): unity batches
# and the shared precompiled header for one of our targets. SEPARATE keeps every source of the target
# out of the batches (for a target whose sources cannot share a unit); BATCH sets a target's own
# upper bound in the sanitised build (for sources heavier than most).
function(kesta_build_speed target)
    cmake_parse_arguments(ARG "TESTS;SEPARATE" "BATCH" "NO_UNITY" ${ARGN})
    if(KESTA_UNITY AND NOT ARG_SEPARATE)
        # Batches follow the order of the source list, which is sorted: the same batches on every
        # machine and every run.
        if(ARG_BATCH AND KESTA_SANITIZE)
            set(most ${ARG_BATCH})
        elseif(ARG_TESTS)
            set(most ${KESTA_UNITY_TEST_BATCH})
        else()
            set(most ${KESTA_UNITY_BATCH})
        endif()
        if(ARG_NO_UNITY)
            set_source_files_properties(${ARG_NO_UNITY} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
        endif()
        # Even batches: 37 sources at 36 would make a batch of one source, which costs nearly as
        # much as a full one.
        get_target_property(sources ${target} SOURCES)
        list(FILTER sources INCLUDE REGEX "\\.(cpp|cxx|cc)$")
        set(batched 0)
        foreach(source IN LISTS sources)
            get_source_file_property(alone ${source} SKIP_UNITY_BUILD_INCLUSION)
            if(NOT alone)
                math(EXPR batched "${batched} + 1")
            endif()
        endforeach()
        set(size 0)
        if(most GREATER 0 AND batched GREATER most)
            math(EXPR batches "(${batched} + ${most} - 1) / ${most}")
            math(EXPR size "(${batched} + ${batches} - 1) / ${batches}")
        endif()
        set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_MODE BATCH
                                                   UNITY_BUILD_BATCH_SIZE ${size})
        # A batch includes its sources, so g++ takes a test fixture in an anonymous namespace for
        # one declared in a header; the warning says nothing about the code (and clang has neither
        # the warning nor the option).
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
        endif()
    endif()
    if(ARG_TESTS)
        kesta_test_optimisation(${target})
    endif()
    if(KESTA_PCH)
        kesta_pch_macros(${target})
        if(ARG_TESTS)
            kesta_pch_owner(tests)
            set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM kesta_pch_tests)
        else()
            kesta_pch_owner(code)
            set_target_properties(${target} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM kesta_pch_code)
        endif()
    endif()
endfunction()

# kesta_library(<name> [PUBLIC_DEPS ...] [PRIVATE_DEPS ...] [NO_UNITY <source>...])
# Defines the static target kesta_<name> from src/**/*.cpp, with include/ as its public headers.
function(kesta_library name)
    cmake_parse_arguments(ARG "" "" "PUBLIC_DEPS;PRIVATE_DEPS;NO_UNITY" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/src/*.cpp)
    list(SORT sources)
    if(NOT sources)
        return() # the library joins the build with its first source
    endif()
    add_library(kesta_${name} STATIC ${sources})
    target_include_directories(kesta_${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                             PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
    target_link_libraries(kesta_${name} PUBLIC ${ARG_PUBLIC_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
    kesta_build_speed(kesta_${name} NO_UNITY ${ARG_NO_UNITY})
endfunction()

# kesta_tests(<name> [SEPARATE] [DEPS ...] [NO_UNITY <source>...] [PER_TEST <suite>...] [EXCLUDE <suite>...])
# One GoogleTest executable per library, <name>_tests, from tests/**/*.cpp, registered with ctest
# suite by suite (the PER_TEST suites test by test, the EXCLUDE suites not at all: see TestSuites.cmake).
function(kesta_tests name)
    if(NOT KESTA_TESTS)
        return()
    endif()
    cmake_parse_arguments(ARG "SEPARATE" "" "DEPS;NO_UNITY;PER_TEST;EXCLUDE" ${ARGN})
    file(GLOB_RECURSE sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp)
    list(SORT sources)
    if(NOT TARGET kesta_${name} OR NOT sources)
        return()
    endif()
    add_executable(${name}_tests ${sources})
    target_include_directories(${name}_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
    target_link_libraries(${name}_tests PRIVATE kesta_${name} ${ARG_DEPS} GTest::gtest GTest::gtest_main GTest::gmock)
    if(ARG_SEPARATE)
        kesta_build_speed(${name}_tests TESTS SEPARATE)
    else()
        kesta_build_speed(${name}_tests TESTS NO_UNITY ${ARG_NO_UNITY})
    endif()
    kesta_test_paths(${name}_tests source_dir ${CMAKE_SOURCE_DIR})
    kesta_test_suites(${name}_tests PER_TEST ${ARG_PER_TEST} EXCLUDE ${ARG_EXCLUDE})
endfunction()

# kesta_test_paths(<target> <name> <path> [<name> <path> ...]): paths of this checkout and build that
# a test or benchmark program reads (kesta/base/testing/paths.hpp names them: source_dir,
# cull_test_pack ...), defined in one small source of the program's own; calls add to it. No other
# object of the program holds a path of the checkout, so the compiler cache serves them to any
# checkout of the same sources. Every test program has source_dir.
function(kesta_test_paths target)
    get_target_property(known ${target} KESTA_TEST_PATHS)
    if(NOT known)
        set(source ${CMAKE_CURRENT_BINARY_DIR}/${target}_paths.cpp)
        file(GENERATE OUTPUT ${source} CONTENT "#include \"kesta/base/testing/paths.hpp\"\n\nnamespace kesta::test_paths {\n\
$<JOIN:$<TARGET_GENEX_EVAL:${target},$<TARGET_PROPERTY:${target},KESTA_TEST_PATHS>>,$<SEMICOLON>\n>$<SEMICOLON>\n}\n")
        target_sources(${target} PRIVATE ${source})
        set_source_files_properties(${source} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON
                                    SKIP_PRECOMPILE_HEADERS ON)
    endif()
    set(pairs ${ARGN})
    while(pairs)
        list(POP_FRONT pairs name path)
        set_property(TARGET ${target} APPEND PROPERTY KESTA_TEST_PATHS "const char* const ${name} = \"${path}\"")
    endwhile()
endfunction()

# kesta_bench(<name> SOURCES ... DEPS ...): a Google Benchmark executable bench_<name>, with the
# processors the run may use in its context block (bench/support/context.cpp, compiled once). Its
# list of benchmarks is a check of label "bench" (ctest -L bench), so that CI starts every
# benchmark program it compiles and none can rot unbuilt or unable to start.
function(kesta_bench name)
    if(NOT KESTA_BENCH)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    if(NOT TARGET kesta_bench_context)
        add_library(kesta_bench_context OBJECT ${CMAKE_SOURCE_DIR}/bench/support/context.cpp)
        target_link_libraries(kesta_bench_context PRIVATE kesta_base benchmark::benchmark)
    endif()
    add_executable(bench_${name} ${ARG_SOURCES})
    set_target_properties(bench_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
    target_link_libraries(bench_${name} PRIVATE kesta_bench_context ${ARG_DEPS} kesta_base benchmark::benchmark
                                                benchmark::benchmark_main)
    if(TARGET kesta_core_testing)
        target_link_libraries(bench_${name} PRIVATE kesta_core_testing)
    endif()
    # CI compiles every benchmark: the code's precompiled header spares each of them the standard
    # library, {fmt} and the JSON layer.
    if(KESTA_PCH)
        kesta_pch_macros(bench_${name})
        kesta_pch_owner(code)
        set_target_properties(bench_${name} PROPERTIES PRECOMPILE_HEADERS_REUSE_FROM kesta_pch_code)
    endif()
    # A program that lists nothing has lost its benchmarks.
    add_test(NAME BenchList.${name} COMMAND bench_${name} --benchmark_list_tests)
    set_tests_properties(BenchList.${name} PROPERTIES LABELS bench FAIL_REGULAR_EXPRESSION "^$" TIMEOUT 60)
endfunction()

# kesta_fuzz(<name> SOURCES ... DEPS ...): a libFuzzer target fuzz_<name>, built by the target
# `fuzzers` (which builds nothing the fuzz targets do not link).
if(KESTA_FUZZ)
    add_custom_target(fuzzers)
endif()
function(kesta_fuzz name)
    if(NOT KESTA_FUZZ)
        return()
    endif()
    cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
    add_executable(fuzz_${name} ${ARG_SOURCES})
    add_dependencies(fuzzers fuzz_${name})
    set_target_properties(fuzz_${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
    target_link_libraries(fuzz_${name} PRIVATE ${ARG_DEPS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
endfunction()
