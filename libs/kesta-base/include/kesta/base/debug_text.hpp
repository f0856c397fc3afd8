#pragma once
// The debug form of a text that error messages and logs show: in double quotes, with \" \\ \t \r
// \n \0 escaped and every other character that prints nothing (controls, format characters,
// line and paragraph separators, private-use and unassigned code points, and every space but
// U+0020) written as \u{hex} in lower case, so a refused value shows exactly what was sent.
// Invalid UTF-8 shows as U+FFFD.
#include <chrono>
#include <string>
#include <string_view>

namespace kesta {

std::string debug_quoted(std::string_view text);

// The debug form of a duration that log lines show: the largest of s, ms, µs and ns in which the
// value is at least 1 (ns for zero), with up to nine decimals and no trailing zeros ("1.5s",
// "250ms", "12.003µs", "0ns"). A negative duration shows as its magnitude with a leading "-".
std::string debug_duration(std::chrono::nanoseconds d);

} // namespace kesta
