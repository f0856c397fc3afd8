// Smart-folder icons live in one library setting, a map from folder id to icon name. Deleting a
// smart folder leaves its entry behind; every change of the map drops the entries of folders
// that are gone.
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/json_documents.hpp"
#include "kesta/core/library/icons.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/vfolders.hpp"

#include <fmt/core.h>

#include <unordered_set>

namespace kesta::core {

namespace {

constexpr std::string_view kIconsKey = "smart_folder_icons";

// The stored map; no row and an unreadable value are both an empty map.
Result<json::IconMap, CoreError> read_icons(Connection& conn) {
    KESTA_TRY(st, conn.prepare_cached("SELECT value FROM settings WHERE key=?"));
    KESTA_CHECK(st.bind(1, kIconsKey));
    KESTA_TRY(row, st.step());
    if (!row)
        return json::IconMap{};
    KESTA_TRY(text, st.get_bytes(0));
    return json::parse_smart_folder_icons(text).value_or(json::IconMap{});
}

} // namespace

Result<json::IconMap, CoreError> IconOps::smart_folder_icons() {
    return with_reader([](Connection& conn) { return read_icons(conn); });
}

Result<void, CoreError> IconOps::set_smart_folder_icon(std::int64_t id,
                                                       const std::optional<std::string>& icon) {
    if (icon) {
        const std::size_t chars = utf8::scalar_count(*icon);
        if (chars == 0 || chars > kMaxIconChars)
            return fail(CoreError::invalid_argument("bad icon name"));
    }
    return edit_transaction(core(), [&](Connection& tx) -> Result<void, CoreError> {
        KESTA_TRY(exists, tx.query_i64("SELECT EXISTS(SELECT 1 FROM smart_folders WHERE id=?)", id));
        if (!exists)
            return fail(CoreError::invalid_argument(fmt::format("smart folder {} not found", id)));
        KESTA_TRY(icons, read_icons(tx));
        if (icon)
            icons[id] = *icon;
        else
            icons.erase(id);
        KESTA_TRY(st, tx.prepare_cached("SELECT id FROM smart_folders"));
        KESTA_TRY(ids, collect_rows(st, id_rows));
        const std::unordered_set<std::int64_t> existing(ids.begin(), ids.end());
        std::erase_if(icons, [&](const auto& entry) { return !existing.contains(entry.first); });
        KESTA_CHECK(tx.execute("INSERT INTO settings(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET "
                               "value=excluded.value",
                               kIconsKey, json::write_smart_folder_icons(icons)));
        return {};
    });
}

} // namespace kesta::core
