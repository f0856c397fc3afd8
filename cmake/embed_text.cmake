# Build step: turns one UTF-8 text file into a C++ source that answers it as a string_view.
# Usage: cmake -DINPUT=<file> -DOUTPUT=<file.cpp> -DNAMESPACE=<ns> -DFUNCTION=<name> -DLIMIT=<bytes>
#        -P embed_text.cmake
file(SIZE "${INPUT}" size)
if(size GREATER LIMIT)
    message(FATAL_ERROR "${INPUT}: ${size} bytes, more than ${LIMIT}")
endif()
file(READ "${INPUT}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," body "${hex}")
# One line of text a line of source.
string(REPLACE "'\\x0a'," "'\\x0a',\n    " body "${body}")
set(text "// Generated from ${INPUT} by embed_text.cmake; do not edit.
#include <string_view>

namespace ${NAMESPACE} {

namespace {
constexpr char bytes[] = {
    ${body}'\\0'};
} // namespace

std::string_view ${FUNCTION}() { return {bytes, sizeof bytes - 1}; }

} // namespace ${NAMESPACE}
")
# Rewrite only when the text changed, so an unchanged file recompiles nothing.
if(EXISTS "${OUTPUT}")
    file(READ "${OUTPUT}" old)
    if(old STREQUAL text)
        return()
    endif()
endif()
file(WRITE "${OUTPUT}" "${text}")
