#include "library/item_windows.hpp"

#include "kesta/app/app.hpp"

#include <fmt/format.h>

namespace kesta::app {

std::string ItemWindows::next_label() {
    return fmt::format("item-{}", next_.fetch_add(1, std::memory_order_relaxed) + 1);
}

void ItemWindows::put(const std::string& label, ItemWindowInfo info) {
    std::lock_guard lk(mu_);
    windows_.insert_or_assign(label, std::move(info));
}

void ItemWindows::remove(std::string_view label) {
    std::lock_guard lk(mu_);
    if (auto it = windows_.find(label); it != windows_.end())
        windows_.erase(it);
}

std::optional<ItemWindowInfo> ItemWindows::find(std::string_view label) const {
    std::lock_guard lk(mu_);
    auto it = windows_.find(label);
    if (it == windows_.end())
        return std::nullopt;
    return it->second;
}

std::vector<std::pair<std::string, ItemWindowInfo>> ItemWindows::entries() const {
    std::lock_guard lk(mu_);
    return {windows_.begin(), windows_.end()};
}

std::shared_ptr<ItemWindows> item_windows(App& app) {
    // manage keeps the first value when two threads race; both then read that one.
    (void)app.manage(std::make_shared<ItemWindows>());
    return app.state<ItemWindows>();
}

bool is_item_label(std::string_view label) {
    return label.starts_with("item-");
}

} // namespace kesta::app
