#pragma once
// The identity under which the store tells tag names apart: the trimmed name in full Unicode lower
// case (root locale, final sigma included), so "Été", "ÉTÉ" and " été " name one tag.
#include <string>
#include <string_view>

namespace kesta::core {

std::string tag_key(std::string_view name);

} // namespace kesta::core
