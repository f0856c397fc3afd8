/*
 * Pairs chosen library items with the size and time of their files, and picks the text shown for
 * an item. Ids pass the folder-lock filter first; each one left is then read from the library and
 * checked on disk. A library error ends the whole lookup, while a missing item or file just
 * shortens the list.
 */
#include "desktop/items_on_disk.hpp"

#include "kesta/core/library.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/core/library_core.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <utility>

namespace kesta::app {

namespace {

std::int64_t mtime_ms_of(const struct stat& st) {
    // 12 s and 345,678,901 ns give 12,345 ms.
    const std::int64_t ms =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    return ms < 0 ? 0 : ms;
}

} // namespace

Result<std::vector<ItemOnDisk>, std::string> items_on_disk(core::Library& lib,
                                                           std::span<const std::int64_t> ids) {
    // Items in a closed folder lock are as unknown as ids that name nothing.
    auto open = lib.locks().without_locked(ids);
    if (!open)
        return fail(open.error().text());
    std::vector<ItemOnDisk> out;
    for (std::int64_t id : *open) {
        auto item = lib.items().item(id);
        if (!item)
            return fail(item.error().text());
        if (!*item)
            continue;
        struct stat st{};
        // stat follows links, so a link to a regular file is listed with its target's size.
        if (::stat((*item)->path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        out.push_back({std::move(**item), static_cast<std::uint64_t>(st.st_size), mtime_ms_of(st)});
    }
    return out;
}

std::string shown_name(const core::Item& item) {
    const bool shows =
        item.title && std::ranges::any_of(*item.title, [](unsigned char c) { return !std::isspace(c); });
    return shows ? *item.title : item.name;
}

} // namespace kesta::app
