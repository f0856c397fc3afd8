#pragma once
// The item windows of this run: which item each "item-N" window shows, and the one counter that
// numbers them. One value per process, managed on the App; labels never repeat within a run.
#include "kesta/base/json.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::app {

class App;

// What an item window shows.
struct ItemWindowInfo {
    std::int64_t id = 0;
    std::string lib; // the key of the library that was current when the window opened
    std::string name;
    std::string ext;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    friend bool operator==(const ItemWindowInfo&, const ItemWindowInfo&) = default;
};

class ItemWindows {
public:
    // "item-" and the next value of the counter, from 1; safe from any thread.
    std::string next_label();
    // Replaces any record of the label.
    void put(const std::string& label, ItemWindowInfo info);
    void remove(std::string_view label);
    std::optional<ItemWindowInfo> find(std::string_view label) const;
    // A copy of every record, in label order.
    std::vector<std::pair<std::string, ItemWindowInfo>> entries() const;

private:
    std::atomic<std::uint64_t> next_{0};
    mutable std::mutex mu_;
    std::map<std::string, ItemWindowInfo, std::less<>> windows_;
};

// The App's ItemWindows, made on first use.
std::shared_ptr<ItemWindows> item_windows(App& app);

bool is_item_label(std::string_view label);

} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::ItemWindowInfo> {
    using T = kesta::app::ItemWindowInfo;
    static constexpr std::string_view name = "ItemWindowInfo";
    static constexpr auto fields =
        StaticList{req("id", &T::id),   req("lib", &T::lib),     req("name", &T::name),
                   req("ext", &T::ext), opt("width", &T::width), opt("height", &T::height)};
};
