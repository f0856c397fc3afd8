#include "kesta/base/clock.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/library/edits.hpp"
#include "kesta/core/library/tags.hpp"
#include "kesta/core/tags.hpp"

#include <string_view>
#include <utility>
#include <vector>

namespace kesta::core {

Result<std::uint64_t, CoreError>
TagOps::rename_tags_bulk(std::span<const std::pair<std::string, std::string>> renames) {
    // Every pair is checked before the write connection is taken, so a bad one changes nothing.
    std::vector<std::pair<std::string_view, std::string_view>> prepared;
    prepared.reserve(renames.size());
    for (const auto& [from, to] : renames) {
        const std::string_view new_name = utf8::trim(to);
        if (new_name.empty())
            return fail(CoreError::invalid_argument("name is empty"));
        prepared.emplace_back(utf8::trim(from), new_name);
    }
    return edit_transaction(core(), [&](Connection& tx) -> Result<std::uint64_t, CoreError> {
        const std::int64_t at = now_ms();
        std::uint64_t changed = 0;
        for (const auto& [from, to] : prepared) {
            // A change of letter case alone is a rename; the same bytes are not.
            if (from.empty() || from == to)
                continue;
            KESTA_TRY(renamed, rename_tag_in(tx, from, to, at));
            if (renamed)
                ++changed;
        }
        return changed;
    });
}

Result<void, CoreError> EditOps::touch_viewed(std::int64_t id) {
    auto w = lock_writer();
    KESTA_TRY(st, w->prepare_cached("UPDATE items SET viewed_at_ms=? WHERE id=?"));
    KESTA_CHECK(st.bind_all(now_ms(), id));
    KESTA_TRY(changed, st.run());
    if (changed == 0)
        return fail(item_not_found(id));
    return {};
}

} // namespace kesta::core
