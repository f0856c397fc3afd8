// The plug-in texts that come from outside: network origins, relative paths, version texts and
// whole manifests. Each may be refused, never crash; an accepted origin is its own normal form and
// the components of an accepted path put back together are the path.
#include "kesta/base/json.hpp"
#include "kesta/plugins/manifest.hpp"
#include "kesta/plugins/origin.hpp"
#include "kesta/plugins/paths.hpp"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

namespace plugin = kesta::plugin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (auto origin = plugin::normalize_origin(text)) {
        auto again = plugin::normalize_origin(*origin);
        if (!again || *again != *origin || !origin->starts_with("https://"))
            std::abort();
    }
    if (auto parts = plugin::check_rel_path(text)) {
        std::string joined;
        for (auto part : *parts)
            joined += (joined.empty() ? "" : "/") + std::string(part);
        if (joined != text)
            std::abort();
    }
    (void)plugin::parse_version(text);
    // The checks after reading touch the folder only to look for files; this one does not exist.
    if (auto v = kesta::json::parse_value(text))
        if (auto m = kesta::json::from_value<kesta::plugin::PluginManifest>(*v))
            (void)plugin::validate_manifest(*m, "/nonexistent/kesta-fuzz-plugin");
    return 0;
}
