#include "pin/pin.hpp"

#include "kesta/core/library.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/core/library_core.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>

namespace kesta::app::pin {

namespace {

bool has_visible_char(const std::string& s) {
    return std::ranges::any_of(s, [](unsigned char c) { return !std::isspace(c); });
}

std::int64_t mtime_ms_of(const struct stat& st) {
    const std::int64_t ms =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    return ms < 0 ? 0 : ms;
}

} // namespace

Result<std::vector<Pin>, std::string> lookup(core::Library& lib, std::span<const std::int64_t> ids) {
    // Items in a closed folder lock are as unknown as ids that name nothing.
    auto open = lib.locks().without_locked(ids);
    if (!open)
        return fail(open.error().text());
    std::vector<Pin> out;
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
        const auto size = static_cast<std::uint64_t>(st.st_size);
        auto choice = choose(it.path, size, it.width, it.height);
        Pin pin;
        pin.source = std::move(choice.source);
        pin.path = it.path;
        // The title as stored, untrimmed, when it shows anything.
        pin.name = it.title && has_visible_char(*it.title) ? *it.title : it.name;
        pin.size = size;
        pin.mtime_ms = mtime_ms_of(st);
        pin.width = choice.width;
        pin.height = choice.height;
        pin.orientation = choice.orientation;
        out.push_back(std::move(pin));
    }
    return out;
}

} // namespace kesta::app::pin
