#pragma once
// The content security policy of the interface's pages, per transport. The GTK shell serves the
// pages from its own scheme and reaches pictures, media and commands through the custom schemes;
// serve mode serves everything from the page's own loopback origin, so there the scheme sources
// become 'self'. Each answer of index.html gets a fresh style nonce: it replaces the placeholder
// of the page's one inline style element and is added to style-src.
#include "kesta/base/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kesta::app {

enum class Transport { AppScheme, Http };

// The attribute value that the web build leaves on index.html's inline style element.
inline constexpr std::string_view kStyleNoncePlaceholder = "__KESTA_STYLE_NONCE__";

// The policy without a nonce (the GTK shell's text is the built-in 791 characters).
std::string content_security_policy(Transport transport);
// The policy with 'nonce-<nonce>' added to style-src; with a port, frame-src also admits the
// plug-in hosts http://*.localhost:<port>, where serve mode's inspector frames come from.
std::string content_security_policy(Transport transport, std::string_view style_nonce,
                                    std::optional<std::uint16_t> plugin_port = std::nullopt);

// 16 random bytes from the kernel in standard Base64.
Result<std::string, std::string> new_style_nonce();

// The page with every placeholder replaced by `nonce`.
std::string with_style_nonce(std::string_view html, std::string_view nonce);

} // namespace kesta::app
