/*
 * Trims a tag name, then lower-cases it, giving one key per spelling.
 */
#include "kesta/core/tag_key.hpp"

#include "kesta/base/utf8.hpp"

namespace kesta::core {

std::string tag_key(std::string_view name) {
    return utf8::to_lower_full(utf8::trim(name));
}

} // namespace kesta::core
