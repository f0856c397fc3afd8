/*
 * Turns an OS error into text with its number, as in "No such file or directory (os error 2)";
 * codes of other categories give just their message.
 */
#include "kesta/base/os_error.hpp"

#include <fmt/format.h>

namespace kesta {

std::string os_error_text(int errnum) {
    return fmt::format("{} (os error {})", std::system_category().message(errnum), errnum);
}

std::string os_error_text(const std::error_code& code) {
    if (code.category() == std::system_category() || code.category() == std::generic_category())
        return os_error_text(code.value());
    return code.message();
}

} // namespace kesta
