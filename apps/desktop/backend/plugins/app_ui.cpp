/*
 * Carries a plug-in call's requests to the plug-ins feature and the desktop, and builds picture
 * addresses from the library key held for the call.
 */
#include "plugins/app_ui.hpp"

#include "desktop/shell_helpers.hpp"
#include "plugins/feature.hpp"
#include "plugins/host.hpp"
#include "plugins/labels.hpp"

#include "kesta/app/shell_services.hpp"
#include "kesta/base/ascii.hpp"

#include <fmt/format.h>

namespace kesta::app::plugins {

void AppPluginUi::select(std::vector<std::int64_t> ids) {
    feature_.select(ids);
}

void AppPluginUi::open_item(std::int64_t id) {
    feature_.open_item(id);
}

void AppPluginUi::notify(std::string_view plugin_id, std::string_view text) {
    // Starts as the id, so the notice still goes out when there is no host or no listing.
    std::string name(plugin_id);
    if (auto host = feature_.plugin_host())
        if (auto listing = host->registry().get(plugin_id))
            name = listing->manifest.name;
    feature_.notify(PluginNotify{std::string(plugin_id), std::move(name), std::string(text)});
}

void AppPluginUi::open_external(std::string_view url) {
    if (url.size() < 8 || ascii_lower(url.substr(0, 8)) != "https://")
        return;
    if (!valid_web_url(url))
        return;
    // The link is an argument of the desktop's launcher, never part of a command line.
    (void)feature_.desktop().open_url(url);
}

std::string AppPluginUi::media_url(std::string_view kind, std::int64_t id) {
    // Every kind but "preview" gets 512.
    const int size = kind == "preview" ? 2560 : 512;
    return fmt::format("{}://localhost/{}?s={}&l={}", kind, id, size, encode_component(key_));
}

} // namespace kesta::app::plugins
