#include "pinterest/entries.hpp"

#include "desktop/items_on_disk.hpp"
#include "library/state.hpp"

#include "kesta/app/app.hpp"
#include "kesta/decode/cache.hpp"

#include <algorithm>
#include <limits>

namespace kesta::app::pinterest {

namespace {

std::uint32_t held_side(std::optional<std::int64_t> v) {
    if (!v || *v <= 0)
        return 0;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(*v, std::numeric_limits<std::uint32_t>::max()));
}

} // namespace

Result<std::vector<PinterestEntry>, std::string> lookup(core::Library& lib,
                                                        std::span<const std::int64_t> ids) {
    auto found = items_on_disk(lib, ids);
    if (!found)
        return fail(std::move(found.error()));
    std::vector<PinterestEntry> out;
    for (const auto& f : *found)
        out.push_back(
            {f.item.path, shown_name(f.item), 0, held_side(f.item.width), held_side(f.item.height)});
    return out;
}

void add_entries(Pinterest& state, std::vector<PinterestEntry> pictures) {
    auto list = state.entries.lock();
    for (auto& p : pictures) {
        // path == compares component by component.
        std::erase_if(*list, [&](const PinterestEntry& e) { return e.path == p.path; });
        p.key = state.next_key.fetch_add(1) + 1;
        list->push_back(std::move(p));
    }
    if (list->size() > kMaxEntries)
        list->erase(list->begin(), list->begin() + static_cast<std::ptrdiff_t>(list->size() - kMaxEntries));
}

std::optional<std::vector<std::uint8_t>> thumb_of(App& app, const PinterestEntry& entry) {
    auto state = app.state<AppState>();
    if (!state || !state->thumbs)
        return std::nullopt;
    auto jpeg = state->thumbs->get(entry.path.string(), 1024, 1);
    if (!jpeg)
        return std::nullopt;
    return std::move(*jpeg);
}

} // namespace kesta::app::pinterest
