#pragma once
// Pieces the XMP reader and editor share.
#include "kesta/core/error.hpp"
#include "kesta/core/xmp_read.hpp"

#include <string>
#include <string_view>

namespace kesta::core::xmp {

inline CoreError xmp_error(std::string_view message) {
    return CoreError::invalid_argument("xmp: " + std::string(message));
}

// The white space of XML tags: tab, line feed, carriage return, space.
inline bool is_tag_space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

inline bool is_name(const ResolvedName& name, std::string_view ns, std::string_view local) {
    return name.local == local && name.ns == ns;
}

} // namespace kesta::core::xmp
