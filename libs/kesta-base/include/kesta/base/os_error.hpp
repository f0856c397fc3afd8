#pragma once
// How a system error reads wherever it reaches a user or a log: "{message} (os error {n})".
#include <string>
#include <system_error>

namespace kesta {

// "No such file or directory (os error 2)".
std::string os_error_text(int errnum);
// The same for a code of the system or generic category; any other code is its own message.
std::string os_error_text(const std::error_code& code);

} // namespace kesta
