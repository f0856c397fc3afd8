#pragma once
// What the Pinterest page web view is built from: the page script filled in for one window, the
// isolated script world it runs in and answers come back through, and the folder of the view's own
// web data store.
#include "kesta/app/pins_records.hpp"
#include "pinterest/site.hpp"

#include "kesta/base/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace kesta::app::pinterest {

// The site's own scripts run in the page's main world; ours in this one, so they never see the
// token or the answer function.
inline constexpr std::string_view kScriptWorld = "zelvik-pinterest";

// page_script.js as built in, with its placeholders.
std::string_view page_script_resource();

// The nine texts as one JSON object, in the order title, save, saving, savedShort, saved,
// duplicate, failed, busy, open; "{}" when it cannot be written.
std::string labels_json(const WebLabels& labels);

// The script with the labels, the token and the site's hosts in place of its placeholders. One
// pass: a label that spells a placeholder stays text.
std::string page_script(std::string_view source, const Site& site, const WebLabels& labels,
                        std::string_view token);

// <data folder>/pinterest-web/<the store identifier in 32 hexadecimal digits>.
std::filesystem::path store_folder(const std::filesystem::path& data_dir, const Site& site);
// The folder, made 0700 (an existing one is narrowed to 0700); its path, or the failure's text.
Result<std::filesystem::path, std::string> make_store_folder(const std::filesystem::path& data_dir,
                                                             const Site& site);

} // namespace kesta::app::pinterest
