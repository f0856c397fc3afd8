/*
 * Merges another library into this one, or just counts what it holds for a preview. The readers
 * turn source rows into plain structs, and merge_library hands these to the merge steps one after
 * another. The order of the steps matters: tags, folders, items and virtual folders each fill a
 * map that later steps use to find the matching ids here. Trouble with single entries is gathered
 * in the report, while a failed read or write ends the merge. Items go in page by page, so such an
 * end does not take back pages already merged.
 */
#include "kesta/core/merge.hpp"

#include "kesta/base/try.hpp"
#include "kesta/core/library/merge.hpp"
#include "kesta/core/library_core.hpp"
#include "merge_internal.hpp"
#include "store_access.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <mutex>

namespace kesta::core {

namespace merge {
namespace {

// Reads of the other library. A value of the wrong type fails the read, and with it the merge.

Result<std::vector<SourceTag>, CoreError> read_tags(Connection& conn) {
    // Reads no ids, because tags are matched between the libraries by name.
    KESTA_TRY(st, conn.prepare("SELECT name, starred FROM tags"));
    return collect_rows(st, [](const Statement& row) -> Result<SourceTag, CoreError> {
        KESTA_TRY(name, row.get_text(0));
        KESTA_TRY(starred, row.get_i64(1));
        return SourceTag{std::move(name), starred != 0};
    });
}

Result<std::vector<SourceFolder>, CoreError> read_folders(Connection& conn) {
    KESTA_TRY(st,
              conn.prepare("SELECT id, path, name, kind, volume_key, volume_kind, volume_name FROM folders "
                           "ORDER BY id"));
    return collect_rows(st, [](const Statement& row) -> Result<SourceFolder, CoreError> {
        SourceFolder f;
        KESTA_TRY(id, row.get_i64(0));
        KESTA_TRY(path, row.get_text(1));
        KESTA_TRY(name, row.get_text(2));
        KESTA_TRY(kind, row.get_text(3));
        KESTA_TRY(volume_key, row.get_opt_text(4));
        KESTA_TRY(volume_kind, row.get_text(5));
        KESTA_TRY(volume_name, row.get_opt_text(6));
        // The SELECT, the getter indexes and this field order have to stay in step: two text
        // columns swapped by mistake would still compile and mix up the data.
        return SourceFolder{id,
                            std::move(path),
                            std::move(name),
                            std::move(kind),
                            std::move(volume_key),
                            std::move(volume_kind),
                            std::move(volume_name)};
    });
}

// after is exclusive: it is the last id of the page before. An empty result means that there are
// no more items.
Result<std::vector<ItemRow>, CoreError> read_item_page(Connection& conn, const std::string& sql,
                                                       std::int64_t after) {
    KESTA_TRY(st, conn.prepare_cached(sql));
    KESTA_CHECK(st.bind(1, after));
    return collect_rows(st, [](const Statement& row) -> Result<ItemRow, CoreError> {
        // Later code finds values by position through item_position, so a row of another length
        // must not get through.
        if (row.column_count() != static_cast<int>(kItemRowSize))
            return fail(CoreError::sqlite(fmt::format("item statement gave {} values", row.column_count())));
        ItemRow out;
        out.reserve(kItemRowSize);
        // The values go in as variants, without a check of their type here; whoever uses one tests
        // it, as merge_items does with the id.
        for (std::size_t i = 0; i < kItemRowSize; ++i)
            out.push_back(read_value(row, static_cast<int>(i)));
        return out;
    });
}

Result<std::vector<std::string>, CoreError> read_item_tags(Connection& conn, std::int64_t item) {
    // Gives names, since a tag id of the source means nothing in this library. The inner join
    // drops links whose tag no longer exists.
    KESTA_TRY(st, conn.prepare_cached("SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id "
                                      "WHERE it.item_id=?"));
    KESTA_CHECK(st.bind(1, item));
    return collect_rows(st, [](const Statement& row) { return row.get_text(0); });
}

Result<std::vector<SourceComment>, CoreError> read_item_comments(Connection& conn, std::int64_t item) {
    KESTA_TRY(st, conn.prepare_cached(
                      "SELECT text, x, y, w, h, created_ms FROM comments WHERE item_id=? ORDER BY id"));
    KESTA_CHECK(st.bind(1, item));
    return collect_rows(st, [](const Statement& row) -> Result<SourceComment, CoreError> {
        SourceComment c;
        KESTA_TRY(text, row.get_text(0));
        c.text = std::move(text);
        // The pointers follow the columns x, y, w, h, which start at 1 after the text: for i = 2,
        // column 3 goes into c.w.
        std::optional<double>* region[] = {&c.x, &c.y, &c.w, &c.h};
        for (int i = 0; i < 4; ++i) {
            KESTA_TRY(v, row.get_opt_f64(i + 1));
            *region[i] = v;
        }
        KESTA_TRY(created, row.get_i64(5));
        c.created_ms = created;
        return c;
    });
}

Result<std::vector<SourceVfolder>, CoreError> read_vfolders(Connection& conn) {
    KESTA_TRY(mapping, merge::map_columns(conn, "vfolders"));
    // The name becomes part of the SQL text, so one that comes from the source is quoted as an
    // identifier. Without a mapping the plain name stays, and the source must then have that
    // column.
    std::string import_column = "import_id";
    for (const auto& m : mapping)
        if (m.target == "import_id")
            import_column = quote_ident(m.legacy);
    KESTA_TRY(st,
              conn.prepare(fmt::format("SELECT id, parent_id, name, sort_order, description, {}, created_ms, "
                                       "color, icon,\n       auto_tags, show_subfolder_content FROM vfolders "
                                       "ORDER BY id",
                                       import_column)));
    return collect_rows(st, [](const Statement& row) -> Result<SourceVfolder, CoreError> {
        SourceVfolder v;
        KESTA_TRY(id, row.get_i64(0));
        KESTA_TRY(parent, row.get_opt_i64(1));
        KESTA_TRY(name, row.get_text(2));
        KESTA_TRY(sort_order, row.get_i64(3));
        KESTA_TRY(description, row.get_text(4));
        KESTA_TRY(import_id, row.get_opt_text(5));
        KESTA_TRY(created, row.get_i64(6));
        KESTA_TRY(color, row.get_opt_text(7));
        KESTA_TRY(icon, row.get_opt_text(8));
        KESTA_TRY(auto_tags, row.get_text(9));
        KESTA_TRY(show, row.get_i64(10));
        return SourceVfolder{id,
                             parent,
                             std::move(name),
                             sort_order,
                             std::move(description),
                             std::move(import_id),
                             created,
                             std::move(color),
                             std::move(icon),
                             std::move(auto_tags),
                             show};
    });
}

// The SQL must give two integers in its first two columns; their order in the pair is the order in
// the SELECT.
Result<std::vector<std::pair<std::int64_t, std::int64_t>>, CoreError> read_pairs(Connection& conn,
                                                                                 std::string_view sql) {
    KESTA_TRY(st, conn.prepare(sql));
    return collect_rows(st,
                        [](const Statement& row) -> Result<std::pair<std::int64_t, std::int64_t>, CoreError> {
                            KESTA_TRY(a, row.get_i64(0));
                            KESTA_TRY(b, row.get_i64(1));
                            return std::pair{a, b};
                        });
}

// The rules are carried as text and not parsed here, and both id and parent are still ids of the
// source.
Result<std::vector<SourceSmartFolder>, CoreError> read_smart_folders(Connection& conn) {
    KESTA_TRY(st,
              conn.prepare("SELECT id, parent_id, name, is_group, rules_json, sort_order, created_ms FROM "
                           "smart_folders ORDER BY id"));
    return collect_rows(st, [](const Statement& row) -> Result<SourceSmartFolder, CoreError> {
        KESTA_TRY(id, row.get_i64(0));
        KESTA_TRY(parent, row.get_opt_i64(1));
        KESTA_TRY(name, row.get_text(2));
        KESTA_TRY(is_group, row.get_i64(3));
        KESTA_TRY(rules, row.get_opt_text(4));
        KESTA_TRY(sort_order, row.get_i64(5));
        KESTA_TRY(created, row.get_i64(6));
        return SourceSmartFolder{id,         parent, std::move(name), is_group, std::move(rules),
                                 sort_order, created};
    });
}

Result<std::vector<SourceTagGroup>, CoreError> read_tag_groups(Connection& conn) {
    KESTA_TRY(st, conn.prepare("SELECT id, name, color, sort_order FROM tag_groups ORDER BY id"));
    return collect_rows(st, [](const Statement& row) -> Result<SourceTagGroup, CoreError> {
        KESTA_TRY(id, row.get_i64(0));
        KESTA_TRY(name, row.get_text(1));
        KESTA_TRY(color, row.get_opt_text(2));
        KESTA_TRY(sort_order, row.get_i64(3));
        return SourceTagGroup{id, std::move(name), std::move(color), sort_order};
    });
}

// Members carry the tag's name next to the source's group id, so the tag can be found here through
// the tag map.
Result<std::vector<SourceGroupMember>, CoreError> read_group_members(Connection& conn) {
    KESTA_TRY(
        st, conn.prepare("SELECT m.group_id, t.name FROM tag_group_members m JOIN tags t ON t.id=m.tag_id"));
    return collect_rows(st, [](const Statement& row) -> Result<SourceGroupMember, CoreError> {
        KESTA_TRY(group, row.get_i64(0));
        KESTA_TRY(name, row.get_text(1));
        return SourceGroupMember{group, std::move(name)};
    });
}

// (id, parent) of folder rows, for parent_order.
template <class Row>
std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> tree_of(const std::vector<Row>& rows) {
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> nodes;
    nodes.reserve(rows.size());
    // The nodes keep the order of rows and skip none, because the positions that parent_order
    // gives back are used as indexes into rows.
    for (const auto& r : rows)
        nodes.emplace_back(r.id, r.parent_id);
    return nodes;
}

// The items in pages of kItemBatch by id, each page one transaction under the folder-operation
// lock; the tags and comments of a page are read before the lock is taken.
Result<void, CoreError> merge_items(Library& lib, Connection& source, std::uint64_t total,
                                    const FolderMap& folders, TagIds& tag_ids, ItemMap& items,
                                    CompanionLinks& links, MergeReport& report,
                                    const std::function<void(std::uint64_t, std::uint64_t)>& progress) {
    // Built once for all pages: it depends only on the source's columns, and the same text lets
    // the cached statement be reused.
    KESTA_TRY(sql, item_select_sql(source));
    std::int64_t cursor = 0;
    std::uint64_t done = 0;
    for (;;) {
        KESTA_TRY(page, read_item_page(source, sql, cursor));
        // This is the only successful way out. A page that is not full does not end the loop; it
        // leads to one more read, which comes back empty.
        if (page.empty())
            return {};
        const auto* last = std::get_if<std::int64_t>(&page.back()[0]);
        // Without an integer id there is no cursor for the next page, so the loop could not move
        // on.
        if (!last)
            return fail(CoreError::sqlite("item id is not an integer"));
        // Pages go by id and not by OFFSET: after a last id of 812 the next page starts at the
        // first id above it, so gaps do no harm and earlier rows are not read again. It has to be
        // taken here, as page is moved away below.
        cursor = *last;
        TagsByItem tags;
        CommentsByItem comments;
        for (const ItemRow& row : page) {
            const auto* id = std::get_if<std::int64_t>(&row[0]);
            if (!id)
                continue;
            KESTA_TRY(names, read_item_tags(source, *id));
            KESTA_TRY(list, read_item_comments(source, *id));
            // Items without tags or comments get no entry, so an id that is not in the map simply
            // has none.
            if (!names.empty())
                tags[*id] = std::move(names);
            if (!list.empty())
                comments[*id] = std::move(list);
        }
        // Taken before the call, because page is moved into the batch.
        const std::uint64_t rows = page.size();
        // The lock covers one page at a time, so other folder operations can get their turn
        // between pages.
        KESTA_CHECK(StoreAccess::with_folder_ops(lib, [&] {
            return merge_item_batch(lib, std::move(page), folders, tags, tag_ids, comments, items,
                                    report.items_added, report.items_merged, report.errors, links);
        }));
        done += rows;
        // total was counted at the start. If the source grows meanwhile, done can pass it, and min
        // keeps the reported value within the total.
        if (progress)
            progress(std::min(done, total), total);
    }
}

} // namespace
} // namespace merge

// Writes nothing to this library. The numbers are rows of the source, so items that are already
// here and would only be merged count as well.
Result<MergePreview, CoreError> MergeOps::merge_preview(std::string_view path) {
    KESTA_TRY(source, merge::open_source(library(), path));
    MergePreview out;
    KESTA_TRY(folders, merge::count_rows(source, "folders"));
    KESTA_TRY(vfolders, merge::count_rows(source, "vfolders"));
    KESTA_TRY(items, merge::count_rows(source, "items"));
    out.folders = folders;
    out.vfolders = vfolders;
    out.items = items;
    return out;
}

Result<MergeReport, CoreError>
MergeOps::merge_library(std::string_view path,
                        const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                        const std::function<std::int64_t()>& clock) {
    using namespace merge;
    KESTA_TRY(source, open_source(library(), path));
    Connection& src = source.conn;
    KESTA_TRY(total, count_rows(source, "items"));
    MergeReport report;
    // Tells the caller the total before the backup and the first page, either of which may take a
    // while. An empty progress function is allowed.
    if (progress)
        progress(0, total);
    // Comes after the source was opened and counted, so a bad path makes no backup, and before the
    // first change, so it holds the state from before the merge. If it fails, nothing is merged.
    KESTA_CHECK(write_backup(library(), clock));

    merge::TagIds tag_ids;
    {
        // The block gives the writer back before the steps below, which get the library itself and
        // not this connection.
        auto w = lock_writer();
        KESTA_TRY(loaded, load_tag_ids(*w));
        tag_ids = std::move(loaded);
    }
    {
        // The source's tags are merged ahead of the items, so tags that no item carries come over
        // too.
        KESTA_TRY(tags, read_tags(src));
        KESTA_CHECK(merge_source_tags(library(), tags, tag_ids, report.errors));
    }

    FolderMap folder_map;
    {
        // An older source may use another name for the import kind; merge_folders gets it along
        // with the folders, whose kind is still as the source wrote it.
        KESTA_TRY(legacy, legacy_kind(src));
        KESTA_TRY(folders, read_folders(src));
        KESTA_CHECK(
            merge_folders(library(), folders, report.source_folders, report.errors, folder_map, legacy));
    }

    ItemMap items;
    CompanionLinks links;
    KESTA_CHECK(merge_items(library(), src, total, folder_map, tag_ids, items, links, report, progress));
    // Has to wait for the last page: an item can point to a companion on a later page, which has
    // no id here until that page is in.
    KESTA_CHECK(merge_companion_links(library(), links, items));

    VfolderMap vfolder_map;
    {
        KESTA_TRY(rows, read_vfolders(src));
        // Sorts out which folders can be placed under their parents. Two folders that name each
        // other as parent can never be placed, so both land in left_over and are reported, while
        // the others go on.
        const ParentOrder placed = parent_order(tree_of(rows));
        for (std::size_t pos : placed.left_over)
            report.errors.push_back(fmt::format("virtual folder {}: parent missing or cyclic, skipped",
                                                quoted_name(rows[pos].name)));
        // Both ids of a pair belong to the source; vfolder_map and items lead to the ones used
        // here, which is why the items had to be merged first.
        KESTA_TRY(members, read_pairs(src, "SELECT vfolder_id, item_id FROM vfolder_items"));
        KESTA_CHECK(merge_vfolders(library(), placed.order, rows, vfolder_map, report.vfolders, report.errors,
                                   members, items));
    }
    {
        // Comes after the virtual folders because the call below needs vfolder_map filled.
        KESTA_TRY(rows, read_smart_folders(src));
        const ParentOrder placed = parent_order(tree_of(rows));
        for (std::size_t pos : placed.left_over)
            report.errors.push_back(fmt::format("smart folder {}: parent missing or cyclic, skipped",
                                                quoted_name(rows[pos].name)));
        // Lives only in this block, as no later step asks for the ids of smart folders.
        SmartFolderMap smart_map;
        KESTA_CHECK(merge_smart_folders(library(), placed.order, rows, vfolder_map, report.smart_folders,
                                        report.errors, smart_map));
    }
    {
        // Groups and members are read separately and joined again by the source's group id;
        // tag_ids is complete enough by now to look up the members' names.
        KESTA_TRY(groups, read_tag_groups(src));
        KESTA_TRY(members, read_group_members(src));
        KESTA_CHECK(merge_tag_groups(library(), groups, report.errors, members, tag_ids));
    }

    // Read at the end, since the item and tag group steps get tag_ids too and the count should
    // include what they add.
    report.tags = tag_ids.created;
    // Sent even if the pages came to fewer rows than counted, or to none, so a successful merge
    // ends at the full total.
    if (progress)
        progress(total, total);
    return report;
}

} // namespace kesta::core
