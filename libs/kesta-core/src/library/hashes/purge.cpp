// Purging trashed items for good. The files stay on disk; purged_files remembers them so that the
// next scan does not catalogue them again. One transaction for the whole list: all or nothing.
#include "kesta/base/clock.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/library/hashes.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/text.hpp"

namespace kesta::core {

namespace {

struct Target {
    std::int64_t id = 0;
    std::string rel_path;
};

} // namespace

Result<std::pair<std::uint64_t, std::vector<std::filesystem::path>>, CoreError>
HashOps::purge_items(std::span<const std::int64_t> ids) {
    using Out = std::pair<std::uint64_t, std::vector<std::filesystem::path>>;
    return edit_transaction(core(), [&](Connection& conn) -> Result<Out, CoreError> {
        const std::int64_t at = now_ms();
        Out out{0, {}};
        for (std::int64_t id : ids) {
            KESTA_TRY(item, conn.prepare_cached("SELECT i.folder_id, f.path, i.rel_path FROM items i JOIN "
                                                "folders f ON f.id=i.folder_id WHERE i.id=? AND "
                                                "i.trashed_at_ms IS NOT NULL"));
            KESTA_CHECK(item.bind(1, id));
            KESTA_TRY(found, item.step());
            if (!found)
                continue; // unknown, not in the trash, or purged earlier in this call
            KESTA_TRY(folder_id, item.get_i64(0));
            KESTA_TRY(folder_path, item.get_bytes(1));
            KESTA_TRY(rel_path, item.get_bytes(2));
            item.reset();

            // The item first, then its companions, trashed or not: they only exist beside it.
            std::vector<Target> targets{{id, std::move(rel_path)}};
            {
                KESTA_TRY(companions,
                          conn.prepare_cached("SELECT id, rel_path FROM items WHERE companion_of=?"));
                KESTA_CHECK(companions.bind(1, id));
                KESTA_TRY(rows,
                          collect_rows(companions, [](const Statement& row) -> Result<Target, CoreError> {
                              KESTA_TRY(cid, row.get_i64(0));
                              KESTA_TRY(rel, row.get_bytes(1));
                              return Target{cid, std::move(rel)};
                          }));
                targets.insert(targets.end(), std::make_move_iterator(rows.begin()),
                               std::make_move_iterator(rows.end()));
            }

            for (const Target& t : targets) {
                KESTA_TRY(remember,
                          conn.prepare_cached(
                              "INSERT OR REPLACE INTO purged_files(folder_id,path_key,at_ms) VALUES(?,?,?)"));
                KESTA_CHECK(remember.bind_all(folder_id, path_key(t.rel_path), at));
                KESTA_TRY(remembered, remember.run());
                (void)remembered;
                // The search row and the history carry no foreign key; everything else that points
                // at the item goes with it through the schema's cascades.
                for (std::string_view sql :
                     {"DELETE FROM items_fts WHERE rowid=?", "DELETE FROM events WHERE item_id=?",
                      "DELETE FROM items WHERE id=?"}) {
                    KESTA_TRY(del, conn.prepare_cached(sql));
                    KESTA_CHECK(del.bind(1, t.id));
                    KESTA_TRY(deleted, del.run());
                    (void)deleted;
                }
                out.second.emplace_back(joined_path(folder_path, t.rel_path));
            }
            ++out.first;
        }
        return out;
    });
}

} // namespace kesta::core
