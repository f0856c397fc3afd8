#pragma once
// The debug form of a text that error messages and logs show: in double quotes, with \" \\ \t \r
// \n \0 escaped and every other control character (U+0000 to U+001F, U+007F to U+009F) written as
// \u{hex}, so a refused value shows exactly what was sent. Invalid UTF-8 shows as U+FFFD.
#include <string>
#include <string_view>

namespace kesta {

std::string debug_quoted(std::string_view text);

} // namespace kesta
