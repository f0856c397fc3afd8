#pragma once
// What a plug-in call may ask of the application's windows: the selection as it was when the call
// began, the three requests to the main window, links in the browser, and picture addresses. Built
// for one call on the thread that runs it; nothing here fails the call.
#include "kesta/plugins/dispatch.hpp"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app::plugins {

class PluginsFeature;

class AppPluginUi final : public kesta::plugin::PluginUi {
public:
    // `library_key` is the current library's key, empty without a library.
    AppPluginUi(const PluginsFeature& feature, std::vector<std::int64_t> selection, std::string library_key)
        : feature_(feature), selection_(std::move(selection)), key_(std::move(library_key)) {}

    std::vector<std::int64_t> selection() override { return selection_; }
    // "plugin-select" with the ids as given, to the main window.
    void select(std::vector<std::int64_t> ids) override;
    // "plugin-open-item" with the id, to the main window.
    void open_item(std::int64_t id) override;
    // "plugin-notify" {pluginId, name, text}; the name is the installed plug-in's, else its id.
    void notify(std::string_view plugin_id, std::string_view text) override;
    // An https link (scheme in any case) that passes valid_web_url opens in the browser; anything
    // else, and a failure to open, ends silently.
    void open_external(std::string_view url) override;
    std::string locale() override { return "vi"; }
    std::string theme() override { return "dark"; }
    // "<kind>://localhost/<id>?s=<512, 2560 for previews>&l=<library key>".
    std::string media_url(std::string_view kind, std::int64_t id) override;

private:
    const PluginsFeature& feature_;
    std::vector<std::int64_t> selection_;
    std::string key_;
};

} // namespace kesta::app::plugins
