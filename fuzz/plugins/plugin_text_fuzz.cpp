// The plug-in texts that come from outside: network origins, relative paths, version texts, whole
// manifests and the markup of the plug-in's pages. Each may be refused, never crash; an accepted
// origin is its own normal form, the components of an accepted path put back together are the
// path, and markup without its frames opens no frame and stays as it is when defused again.
#include "kesta/base/json.hpp"
#include "kesta/plugins/manifest.hpp"
#include "kesta/plugins/markup.hpp"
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
    const std::string defused = plugin::without_frames(text);
    if (plugin::without_frames(defused) != defused)
        std::abort();
    for (std::size_t lt = defused.find('<'); lt != std::string::npos; lt = defused.find('<', lt + 1))
        if (plugin::opens_frame_markup(std::string_view(defused).substr(lt + 1)))
            std::abort();
    // The checks after reading touch the folder only to look for files; this one does not exist.
    if (auto v = kesta::json::parse_value(text))
        if (auto m = kesta::json::from_value<kesta::plugin::PluginManifest>(*v))
            (void)plugin::validate_manifest(*m, "/nonexistent/kesta-fuzz-plugin");
    return 0;
}
