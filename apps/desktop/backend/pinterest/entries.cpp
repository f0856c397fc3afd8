/*
 * Keeps the list of pictures in the shared Pinterest state. lookup builds entries from library
 * items without touching that list, and add_entries gives them keys and appends them. drop_locked
 * later removes those whose items are locked, and thumb_of fetches a picture for one entry.
 */
#include "pinterest/entries.hpp"

#include "desktop/items_on_disk.hpp"
#include "library/state.hpp"

#include "kesta/core/library.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/decode/cache.hpp"

#include <algorithm>
#include <limits>

namespace kesta::app::pinterest {

namespace {

// The minimum is taken in 64 bits before the cast, so a large side is capped rather than wrapped:
// 5000000000 becomes 4294967295, and none or -5 becomes 0.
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
    // The 0 stands in for the key until add_entries assigns one.
    for (const auto& f : *found)
        out.push_back({f.item.path, shown_name(f.item), 0, held_side(f.item.width), held_side(f.item.height),
                       f.item.id});
    return out;
}

void add_entries(Pinterest& state, std::vector<PinterestEntry> pictures) {
    auto list = state.entries.lock();
    // A path that occurs twice in one batch is also listed once, at its later position.
    for (auto& p : pictures) {
        // path == compares component by component.
        std::erase_if(*list, [&](const PinterestEntry& e) { return e.path == p.path; });
        // fetch_add returns the value before the addition, so the key equals the counter's new
        // value.
        p.key = state.next_key.fetch_add(1) + 1;
        list->push_back(std::move(p));
    }
    // The oldest entries sit at the front: with 23 listed, the first 3 go.
    if (list->size() > kMaxEntries)
        list->erase(list->begin(), list->begin() + static_cast<std::ptrdiff_t>(list->size() - kMaxEntries));
}

bool drop_locked(Pinterest& state, core::Library& lib) {
    std::vector<std::int64_t> ids;
    for (const auto& e : *state.entries.lock())
        ids.push_back(e.item_id);
    // Looked up without the list's lock: the database may take its time.
    std::vector<std::int64_t> hidden;
    for (auto id : ids)
        if (auto locked = lib.locks().item_locked(id); locked && *locked)
            hidden.push_back(id);
    if (hidden.empty())
        return false;
    // The list may have changed while it was unlocked, so entries are matched by item id, not by
    // position.
    auto list = state.entries.lock();
    return std::erase_if(*list, [&](const PinterestEntry& e) {
               return std::ranges::find(hidden, e.item_id) != hidden.end();
           }) > 0;
}

std::optional<std::vector<std::uint8_t>> thumb_of(const AppState* state, const PinterestEntry& entry) {
    if (!state || !state->thumbs)
        return std::nullopt;
    auto jpeg = state->thumbs->get(entry.path.string(), 1024, 1);
    if (!jpeg)
        return std::nullopt;
    return std::move(*jpeg);
}

} // namespace kesta::app::pinterest
