#include "pinterest/entries.hpp"

#include "kesta/app/app.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/decode/cache.hpp"
#include "library/state.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <limits>

namespace kesta::app::pinterest {

namespace {

std::uint32_t held_side(std::optional<std::int64_t> v) {
    if (!v || *v <= 0)
        return 0;
    return static_cast<std::uint32_t>(std::min<std::int64_t>(*v, std::numeric_limits<std::uint32_t>::max()));
}

bool shows_something(const std::string& s) {
    return std::ranges::any_of(s, [](unsigned char c) { return !std::isspace(c); });
}

} // namespace

Result<std::vector<PinterestEntry>, std::string> lookup(core::Library& lib,
                                                        std::span<const std::int64_t> ids) {
    auto open = lib.locks().without_locked(ids);
    if (!open)
        return fail(open.error().text());
    std::vector<PinterestEntry> out;
    for (std::int64_t id : *open) {
        auto item = lib.items().item(id);
        if (!item)
            return fail(item.error().text());
        if (!*item)
            continue;
        const core::Item& it = **item;
        struct stat st{};
        if (::stat(it.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        out.push_back({it.path, it.title && shows_something(*it.title) ? *it.title : it.name, 0,
                       held_side(it.width), held_side(it.height)});
    }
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
