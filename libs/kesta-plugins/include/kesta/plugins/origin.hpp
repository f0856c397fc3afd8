#pragma once
// The network origins a plug-in may reach, in their one normal form, and the Content-Security-Policy
// of a plug-in's pages. Pure functions.
#include "kesta/base/result.hpp"
#include "kesta/plugins/error.hpp"
#include "kesta/plugins/records.hpp"

#include <string>
#include <string_view>

namespace kesta::plugin {

// "https://host" or "https://host:port" (lower case, no trailing dot, no port 443), or invalid
// "network origin {as passed}: {reason}". Applied to its own result it gives that result back.
Result<std::string, PluginError> normalize_origin(std::string_view text);

// The policy of the plug-in's pages: pictures of the library with `items.read`, and the manifest's
// accepted origins in connect-src only when the grants are in force and `network` is asked for;
// no frames, and markup from strings only through Trusted Types policies (the sandbox script's).
std::string csp_for(const PluginManifest& manifest, bool grants_in_force);

} // namespace kesta::plugin
