// The albums' records of their smart folders ("smartGroupId", "finalSmartId" in the settings'
// "kesta" block) name folders by row id, and SQLite gives a deleted folder's id to the next one
// made: a deletion clears the records that named it, and opening a library drops the records that
// no longer name the album's own folders.
#include "kesta/base/json_value.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/library/dorsk.hpp"
#include "kesta/core/rows.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::core::dorsk {

std::optional<std::int64_t> kesta_id(const json::Value& settings, std::string_view key) {
    const json::Value* kesta = settings.find("kesta");
    const json::Value* id = kesta ? kesta->find(key) : nullptr;
    if (!id)
        return std::nullopt;
    if (const std::int64_t* i = id->as_i64())
        return *i;
    if (const std::uint64_t* u = id->as_u64();
        u && *u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
        return static_cast<std::int64_t>(*u);
    return std::nullopt;
}

namespace {

constexpr std::array<std::string_view, 2> kRefKeys = {"smartGroupId", "finalSmartId"};

struct AlbumSettings {
    std::int64_t id = 0;
    std::string text;
};

Result<std::vector<AlbumSettings>, CoreError> album_settings(Connection& conn) {
    // Only albums whose settings name a folder at all: the test is textual, the decision is not.
    KESTA_TRY(st, conn.prepare_cached("SELECT id, settings_json FROM dorsk_albums WHERE "
                                      "instr(settings_json, 'smartGroupId') OR "
                                      "instr(settings_json, 'finalSmartId') ORDER BY id"));
    return collect_rows(st, [](const Statement& row) -> Result<AlbumSettings, CoreError> {
        KESTA_TRY(id, row.get_i64(0));
        KESTA_TRY(text, row.get_bytes(1));
        return AlbumSettings{id, std::move(text)};
    });
}

// Removes the keys for which `drop` holds from the document's "kesta" block; whether any went.
template <class Drop>
bool drop_refs(json::Value& doc, Drop&& drop) {
    json::Object* top = doc.as_object();
    auto kesta = top ? top->find("kesta") : json::Object::iterator{};
    json::Object* block = top && kesta != top->end() ? kesta->second.as_object() : nullptr;
    if (!block)
        return false;
    bool changed = false;
    for (std::string_view key : kRefKeys) {
        auto id = kesta_id(doc, key);
        if (id && drop(key, *id)) {
            block->erase(block->find(key));
            changed = true;
        }
    }
    return changed;
}

// Rewrites every album whose record `drop` rejects; answers how many changed.
template <class Drop>
Result<std::int64_t, CoreError> rewrite_refs(Connection& conn, Drop&& drop) {
    KESTA_TRY(albums, album_settings(conn));
    std::int64_t mended = 0;
    for (const auto& album : albums) {
        auto parsed = json::parse_value(album.text);
        if (!parsed)
            continue;
        if (!drop_refs(*parsed,
                       [&](std::string_view key, std::int64_t id) { return drop(album.id, key, id); }))
            continue;
        KESTA_CHECK(conn.execute("UPDATE dorsk_albums SET settings_json=? WHERE id=?",
                                 json::write_value(*parsed), album.id));
        ++mended;
    }
    return mended;
}

// Whether the rule tree holds the rule {field, "is", album}.
bool names_album(const json::Value& doc, std::string_view field, std::int64_t album) {
    if (const json::Object* obj = doc.as_object()) {
        auto text_is = [&](std::string_view key, std::string_view want) {
            auto it = obj->find(key);
            const std::string* s = it == obj->end() ? nullptr : it->second.as_string();
            return s && *s == want;
        };
        if (text_is("field", field) && text_is("op", "is")) {
            auto it = obj->find("value");
            if (it != obj->end()) {
                if (const std::uint64_t* u = it->second.as_u64();
                    u && album >= 0 && *u == std::uint64_t(album))
                    return true;
                if (const std::int64_t* i = it->second.as_i64(); i && *i == album)
                    return true;
            }
        }
        return std::ranges::any_of(*obj, [&](const auto& m) { return names_album(m.second, field, album); });
    }
    if (const json::Array* arr = doc.as_array())
        return std::ranges::any_of(*arr, [&](const json::Value& v) { return names_album(v, field, album); });
    return false;
}

bool rules_name_album(const std::optional<std::string>& rules, std::string_view field, std::int64_t album) {
    if (!rules)
        return false;
    auto doc = json::parse_value(*rules);
    return doc && names_album(*doc, field, album);
}

Result<std::optional<std::string>, CoreError> rules_rows(const Statement& row) {
    if (row.is_null(0))
        return std::optional<std::string>{};
    KESTA_TRY(text, row.get_bytes(0));
    return std::optional<std::string>(std::move(text));
}

// The album's group: a group one of whose folders selects the album's pictures.
Result<bool, CoreError> is_album_group(Connection& conn, std::int64_t album, std::int64_t folder) {
    KESTA_TRY(kind,
              conn.query_i64("SELECT COALESCE((SELECT is_group FROM smart_folders WHERE id=?), -1)", folder));
    if (kind != 1)
        return false;
    KESTA_TRY(st, conn.prepare_cached("SELECT rules_json FROM smart_folders WHERE parent_id=?"));
    KESTA_CHECK(st.bind(1, folder));
    KESTA_TRY(children, collect_rows(st, rules_rows));
    return std::ranges::any_of(children,
                               [&](const auto& r) { return rules_name_album(r, "dorskAlbum", album); });
}

// The album's folder of finished photos to change.
Result<bool, CoreError> is_album_final(Connection& conn, std::int64_t album, std::int64_t folder) {
    KESTA_TRY(st, conn.prepare_cached("SELECT rules_json FROM smart_folders WHERE id=? AND is_group=0"));
    KESTA_CHECK(st.bind(1, folder));
    KESTA_TRY(rows, collect_rows(st, rules_rows));
    return !rows.empty() && rules_name_album(rows.front(), "finalChanges", album);
}

} // namespace

Result<std::int64_t, CoreError> delete_smart_tree_in(Connection& tx, std::int64_t folder_id) {
    KESTA_TRY(st,
              tx.prepare_cached("WITH RECURSIVE tree(id) AS (SELECT id FROM smart_folders WHERE id=? "
                                "UNION SELECT s.id FROM smart_folders s JOIN tree ON s.parent_id=tree.id) "
                                "SELECT id FROM tree"));
    KESTA_CHECK(st.bind(1, folder_id));
    KESTA_TRY(ids, collect_rows(st, id_rows));
    if (ids.empty())
        return std::int64_t{0};
    // The subtree goes by id, not through the parent's cascade, so that it goes whatever the
    // connection's foreign-key setting.
    KESTA_CHECK(
        tx.execute("DELETE FROM smart_folders WHERE id IN (SELECT value FROM json_each(?))", ids_json(ids)));
    const std::set<std::int64_t> gone(ids.begin(), ids.end());
    KESTA_CHECK(
        rewrite_refs(tx, [&](std::int64_t, std::string_view, std::int64_t id) { return gone.contains(id); }));
    return static_cast<std::int64_t>(ids.size());
}

Result<std::int64_t, CoreError> mend_smart_refs(Connection& conn) {
    std::optional<CoreError> failed;
    auto mended = rewrite_refs(conn, [&](std::int64_t album, std::string_view key, std::int64_t id) {
        auto own = key == "smartGroupId" ? is_album_group(conn, album, id) : is_album_final(conn, album, id);
        if (!own) {
            failed = std::move(own.error());
            return false;
        }
        return !*own;
    });
    if (failed)
        return fail(std::move(*failed));
    return mended;
}

} // namespace kesta::core::dorsk
