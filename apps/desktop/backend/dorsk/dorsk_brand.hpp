#pragma once
// The studio's brand and package catalogue on Dorsk: dorsk_brand, dorsk_set_brand,
// dorsk_brand_logo, dorsk_remove_logo, dorsk_packages and dorsk_set_packages, and the logo file's
// checks.
#include "kesta/base/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kesta::app {

class CommandRouter;

namespace dorsk {
class DorskFeature;
}

namespace dorsk_brand {

inline constexpr std::size_t kMaxLogoBytes = 262'144;

// The path's last name has the extension png, jpg, jpeg or webp (A–Z in any case).
bool logo_ext_ok(std::string_view path);
// The bytes begin as a PNG, JPEG or WebP picture does.
bool logo_magic_ok(std::span<const std::uint8_t> bytes);

} // namespace dorsk_brand

// Part of the Dorsk family (register_dorsk_commands).
Result<void, std::string> register_dorsk_brand_commands(CommandRouter& router, dorsk::DorskFeature& feature);

} // namespace kesta::app
