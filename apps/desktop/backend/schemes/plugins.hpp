#pragma once
// What the shell's schemes need of installed plug-ins: the registry, window labels that name a
// plug-in, and the answers of the plug-in file scheme.
#include "kesta/base/result.hpp"
#include "kesta/plugins/error.hpp"
#include "kesta/plugins/origin.hpp"
#include "kesta/plugins/records.hpp"
#include "kesta/plugins/registry.hpp"
#include "schemes/schemes.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

// The listing and its manifest are the page's records; the registry keeps them as they are sent.
using kesta::plugin::Permission;
using kesta::plugin::PluginListing;
using kesta::plugin::PluginManifest;

using kesta::plugin::csp_for;
using kesta::plugin::PluginError;

// The manifest's id rule, less "localhost": the address form kplugin://localhost/<id> takes that host.
bool valid_plugin_id(std::string_view id);
// "plugin:", "plugin-svc:" or "plugin-insp:" and the id with "_" for ".".
std::optional<std::string> id_from_label(std::string_view label);

// The one registry of installed plug-ins, shared by the schemes, the commands and the host.
using kesta::plugin::PluginRegistry;

// A label of the plug-in views' kind ("plugin", "plugin:…", "plugin-svc:…", …), whatever it names.
bool plugin_label(std::string_view label);

// The label names a plug-in that may read items (the picture schemes' gate).
bool is_plugin_webview(const PluginRegistry& registry, std::string_view label);

// Plug-in files are read whole; larger ones are refused (413).
inline constexpr std::uint64_t kPluginFileLimit = 52'428'800;

// The Content-Type of a plug-in file by the extension of its name (after the last "/"): the part
// after its last ".", ASCII lower-cased; a name with no other "." than a leading one, "..", a
// name ending in "." and an extension that is not UTF-8 have none (application/octet-stream).
std::string_view mime_for(std::string_view path);
Response file_response(std::string_view policy, std::string_view content_type,
                       std::vector<std::uint8_t> bytes);
Response error_response(int status, std::string_view text);

} // namespace kesta::app
