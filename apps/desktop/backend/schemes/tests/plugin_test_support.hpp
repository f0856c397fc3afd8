#pragma once
// Installed plug-ins for the shell's tests: real folders under the data folder's plugins, read by
// the real registry, granted through its own setters.
#include "kesta/plugins/registry.hpp"
#include "schemes/plugins.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app::testing {

// data/plugins/<id> with an index.html and a manifest asking for `permissions`.
inline void install_plugin(const std::filesystem::path& data, std::string_view id,
                           const std::vector<Permission>& permissions = {}) {
    auto folder = data / "plugins" / std::string(id);
    std::filesystem::create_directories(folder);
    if (!std::filesystem::exists(folder / "index.html"))
        std::ofstream(folder / "index.html") << "<p>hi</p>";
    std::string asks;
    for (Permission p : permissions)
        asks += fmt::format("{}\"{}\"", asks.empty() ? "" : ",", kesta::plugin::permission_name(p));
    std::ofstream(folder / "zelvik-plugin.json")
        << fmt::format(R"({{"manifestVersion":1,"id":"{}","name":"Demo","version":"1.0.0",)"
                       R"("permissions":[{}],"window":{{"entry":"index.html"}}}})",
                       id, asks);
}

// The registry of `data`, with each plug-in of `granted` granted (and so enabled).
inline std::shared_ptr<PluginRegistry> open_plugins(const std::filesystem::path& data,
                                                    std::initializer_list<std::string_view> granted = {}) {
    auto registry = PluginRegistry::open(data);
    EXPECT_TRUE(registry) << (registry ? "" : registry.error().text());
    if (!registry)
        return nullptr;
    for (std::string_view id : granted) {
        auto r = (*registry)->set_granted(id, true);
        EXPECT_TRUE(r) << id << ": " << (r ? "" : r.error().text());
    }
    return *registry;
}

} // namespace kesta::app::testing
