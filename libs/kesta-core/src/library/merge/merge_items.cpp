/*
 * Merges source items into the target library, batch by batch, and links companions afterwards.
 * merge_item_batch finds each item's folder through the folder map, then either fills gaps in an
 * item already at that path or inserts a new one, and adds tags, comments and the search entry.
 * Each item has its own savepoint within the batch's transaction, so a failing item is reported
 * and undone while the others stay. The item map and the companion links gathered by the batches
 * are the input of merge_companion_links, which therefore has to run after the last batch.
 */
#include "kesta/core/merge.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/fts.hpp"
#include "kesta/core/labels.hpp"
#include "kesta/core/library_core.hpp"
#include "store_access.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/text.hpp"
#include "merge_internal.hpp"

#include <fmt/core.h>

#include <sys/stat.h>

namespace kesta::core::merge {

// The storage class is read before any accessor, since the text and blob calls may convert the
// value. Length is asked for after the pointer, so it fits the form returned and embedded NUL
// bytes survive. SQLite gives a null pointer for a zero-length blob, hence the fallback to "".
DbValue read_value(const Statement& row, int col) {
    sqlite3_stmt* st = row.get();
    switch (sqlite3_column_type(st, col)) {
    case SQLITE_INTEGER: return std::int64_t{sqlite3_column_int64(st, col)};
    case SQLITE_FLOAT: return sqlite3_column_double(st, col);
    case SQLITE_TEXT: {
        const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
        return std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col)));
    }
    case SQLITE_BLOB: {
        const auto* p = static_cast<const char*>(sqlite3_column_blob(st, col));
        return Blob{std::string(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(st, col)))};
    }
    default: return nullptr;
    }
}

Result<void, CoreError> bind_value(Statement& st, int index, const DbValue& value) {
    if (const auto* b = std::get_if<Blob>(&value)) {
        // SQLITE_TRANSIENT makes SQLite copy the bytes, so `value` need not outlive the call. An
        // empty string's data() is not null, so an empty blob stays a blob and does not become
        // NULL.
        const int rc = sqlite3_bind_blob64(st.get(), index, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
        if (rc != SQLITE_OK)
            return fail(CoreError::sqlite(sqlite3_errmsg(sqlite3_db_handle(st.get())), rc));
        return {};
    }
    return std::visit(
        [&](const auto& v) -> Result<void, CoreError> {
            // Blobs have returned above; this branch exists because the visitor must compile for
            // that alternative too.
            if constexpr (std::is_same_v<std::decay_t<decltype(v)>, Blob>)
                return {};
            else
                return st.bind(index, v);
        },
        value);
}

namespace {

// Gives null when the cell holds anything but text. The pointer refers into the row, so it is only
// good until that cell is overwritten.
const std::string* text_at(const ItemRow& row, std::string_view column) {
    return std::get_if<std::string>(&row[item_position(column)]);
}

std::string_view text_or_empty(const ItemRow& row, std::string_view column) {
    const std::string* s = text_at(row, column);
    return s ? std::string_view(*s) : std::string_view();
}

CoreError unsafe_file_path() {
    return CoreError::invalid_argument("unsafe file path");
}

// A file name that would not stay one component once joined to its folder.
bool unsafe_name(const DbValue& name) {
    const std::string* s = std::get_if<std::string>(&name);
    // The explicit length 3 keeps the NUL in the search set; without it the set would end at the
    // backslash. A name that is not text is not judged here.
    return s && (s->empty() || *s == "." || *s == ".." || s->find_first_of(std::string_view("/\\\0", 3)) !=
                                                                 std::string::npos);
}

bool is_regular_file(const std::string& path) {
    // stat follows symbolic links, so a link to a regular file counts. An error of any kind counts
    // as no file.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

const std::string& insert_sql() {
    // Built once, on first use. The folder id is the first parameter and the columns follow in the
    // order of kMergeItemColumns, which must stay the order of the row values from index 3 on,
    // because insert_item binds by position.
    static const std::string sql = [] {
        std::string columns, marks;
        for (std::string_view c : kMergeItemColumns) {
            if (!columns.empty())
                columns += ',';
            columns += c;
            marks += marks.empty() ? "?" : ",?";
        }
        return fmt::format("INSERT INTO items(folder_id,{}) VALUES(?,{})", columns, marks);
    }();
    return sql;
}

struct Outcome {
    std::int64_t target = 0;
    bool added = false;
};

// Fills what the matched item T lacks, each by its own UPDATE.
Result<void, CoreError> fill_match(Connection& conn, std::int64_t target, const Statement& t, const ItemRow& row) {
    // Positions 1 to 5 are rating, label, note, url and title in the SELECT of merge_item_batch; a
    // change there has to be repeated here. All are read before the first UPDATE, while the
    // statement still stands on the row.
    KESTA_TRY(rating, t.get_i64(1));
    const bool has_label = !t.is_null(2);
    KESTA_TRY(note, t.get_bytes(3));
    KESTA_TRY(url, t.get_bytes(4));
    std::string title;
    if (!t.is_null(5)) {
        KESTA_TRY(text, t.get_bytes(5));
        title = std::move(text);
    }

    // A target rating of 0 counts as unrated; any other rating is kept, and source values outside
    // 1 to 5 are ignored.
    if (const auto* r = std::get_if<std::int64_t>(&row[item_position("rating")]); r && *r >= 1 && *r <= 5 && rating == 0)
        KESTA_CHECK(conn.execute("UPDATE items SET rating=? WHERE id=?", *r, target));
    if (const std::string* label = text_at(row, "label"); !has_label && label && is_label_name(*label))
        KESTA_CHECK(conn.execute("UPDATE items SET label=? WHERE id=?", *label, target));
    const std::string_view s = utf8::trim(text_or_empty(row, "note"));
    // The source note is appended unless the target already contains it, so merging the same
    // source again does not repeat it. "sunny" and " beach " give "sunny\nbeach"; the next run
    // finds "beach" and changes nothing. A target note of blanks only is replaced.
    if (!s.empty() && note.find(s) == std::string::npos) {
        const std::string merged = utf8::trim(note).empty() ? std::string(s) : note + "\n" + std::string(s);
        KESTA_CHECK(conn.execute("UPDATE items SET note=? WHERE id=?", merged, target));
    }
    const std::string_view src_url = utf8::trim(text_or_empty(row, "url"));
    if (utf8::trim(url).empty() && !src_url.empty())
        KESTA_CHECK(conn.execute("UPDATE items SET url=? WHERE id=?", src_url, target));
    const std::string_view src_title = utf8::trim(text_or_empty(row, "title"));
    if (utf8::trim(title).empty() && !src_title.empty())
        KESTA_CHECK(conn.execute("UPDATE items SET title=? WHERE id=?", src_title, target));
    return {};
}

// Inserts the row as a new item of `folder` under the relative path already in it.
Result<std::int64_t, CoreError> insert_item(Connection& conn, std::int64_t folder, ItemRow& row,
                                            std::string_view rel) {
    if (unsafe_name(row[item_position("name")]))
        return fail(unsafe_file_path());
    KESTA_TRY(folder_path, conn.prepare_cached("SELECT path FROM folders WHERE id=?"));
    KESTA_CHECK(folder_path.bind(1, folder));
    KESTA_TRY(found, folder_path.step());
    if (!found)
        return fail(CoreError::sqlite("query returned no rows"));
    KESTA_TRY(base, folder_path.get_bytes(0));
    folder_path.reset();
    // The source's own flag is overwritten, because what counts is whether the file exists under
    // the target folder now.
    row[item_position("missing")] = std::int64_t{is_regular_file(joined_path(base, rel)) ? 0 : 1};

    DbValue& import_id = row[item_position("import_id")];
    if (const std::string* id = std::get_if<std::string>(&import_id)) {
        // An import id already present in this library is dropped to NULL, and the item is
        // inserted without it.
        KESTA_TRY(taken, import_id_exists(conn, *id));
        if (taken)
            import_id = nullptr;
    }

    KESTA_TRY(insert, conn.prepare_cached(insert_sql()));
    KESTA_CHECK(insert.bind(1, folder));
    // Row values 0 to 2 are the source's id, folder and companion, which mean nothing in this
    // library and are left out. Parameter 1 is the folder, so row[3] goes to parameter 2, row[4]
    // to 3 and so on.
    for (std::size_t i = 3; i < kItemRowSize; ++i)
        KESTA_CHECK(bind_value(insert, static_cast<int>(i - 1), row[i]));
    KESTA_CHECK(insert.run());
    return conn.last_insert_rowid();
}

Result<void, CoreError> copy_comments(Connection& conn, std::int64_t target, std::span<const SourceComment> comments) {
    for (const auto& c : comments) {
        // A comment counts as already present when item, text and creation time agree; its
        // position is not compared. Since each insert is visible to the next check, repeats within
        // the source list collapse as well.
        KESTA_TRY(seen, conn.prepare_cached(
                            "SELECT EXISTS(SELECT 1 FROM comments WHERE item_id=? AND text=? AND created_ms=?)"));
        KESTA_CHECK(seen.bind_all(target, c.text, c.created_ms));
        KESTA_CHECK(seen.step());
        KESTA_TRY(exists, seen.get_i64(0));
        seen.reset();
        if (exists)
            continue;
        KESTA_TRY(add, conn.prepare_cached(
                           "INSERT INTO comments(item_id,text,x,y,w,h,created_ms) VALUES(?,?,?,?,?,?,?)"));
        KESTA_CHECK(add.bind_all(target, c.text, c.x, c.y, c.w, c.h, c.created_ms));
        KESTA_CHECK(add.run());
    }
    return {};
}

} // namespace

// A failure inside an item's savepoint only adds a line to `errors`; a row of the wrong size or a
// failing transaction ends the whole batch. The batch is taken by value because inserting rewrites
// cells of the rows.
Result<void, CoreError> merge_item_batch(LibraryCore& lib, std::vector<ItemRow> batch, const FolderMap& folders,
                                         const TagsByItem& tags, TagIds& tag_ids, const CommentsByItem& comments,
                                         ItemMap& items, std::uint64_t& items_added, std::uint64_t& items_merged,
                                         std::vector<std::string>& errors, CompanionLinks& links) {
    auto w = StoreAccess::writer(lib);
    Connection& conn = *w;
    KESTA_TRY(tx, Transaction::begin(conn));
    for (ItemRow& row : batch) {
        // The fixed indexes and item_position lookups below rely on this size and are not checked
        // again.
        if (row.size() != kItemRowSize)
            return fail(CoreError::sqlite(fmt::format("item row of {} values", row.size())));
        const auto* id = std::get_if<std::int64_t>(&row[0]);
        const std::int64_t source_id = id ? *id : 0;
        const std::string* rel = text_at(row, "rel_path");
        // A copy, since the cell behind `rel` may be overwritten before the error text is built.
        std::string shown = rel ? *rel : "?";

        // Tags this item adds to TagIds are forgotten again when the item is undone: their rows
        // go with the savepoint.
        const std::uint64_t created_before = tag_ids.created;
        std::vector<std::string> new_keys;

        auto outcome = in_savepoint(conn, [&]() -> Result<Outcome, CoreError> {
            const auto* folder_id = std::get_if<std::int64_t>(&row[1]);
            const auto entry = folder_id ? folders.find(*folder_id) : folders.end();
            if (entry == folders.end())
                return fail(CoreError::invalid_argument("its folder was not merged"));
            const std::string r(text_or_empty(row, "rel_path"));
            if (!is_safe_rel_path(r))
                return fail(unsafe_file_path());
            // The path is checked alone and again after joining. Prefix "2020/may/" and "a.jpg"
            // give "2020/may/a.jpg"; an empty prefix leaves the path as it was.
            const std::string p = entry->second.prefix + r;
            if (!is_safe_rel_path(p))
                return fail(unsafe_file_path());
            const std::string key = path_key(p);
            const std::int64_t folder = entry->second.folder_id;

            Outcome out;
            // Two indexed lookups: an OR of both columns makes SQLite walk the whole folder per item.
            KESTA_TRY(match, conn.prepare_cached(
                                 "SELECT id, rating, label, note, url, title FROM items WHERE id = COALESCE(\n"
                                 "  (SELECT id FROM items WHERE folder_id=?1 AND path_key=?2),\n"
                                 "  (SELECT id FROM items WHERE folder_id=?1 AND rel_path=?3))"));
            // A hit on path_key wins over one on rel_path. If neither exists, COALESCE yields
            // NULL, which equals no id, so no row comes back.
            KESTA_CHECK(match.bind_all(folder, key, p));
            KESTA_TRY(found, match.step());
            if (found) {
                KESTA_TRY(target, match.get_i64(0));
                out.target = target;
                // fill_match reads its columns from the row `match` stands on, so the reset has to
                // wait for it. The result is checked only after the reset, so that a failed fill
                // resets the statement too.
                auto filled = fill_match(conn, target, match, row);
                match.reset();
                KESTA_CHECK(filled);
            } else {
                match.reset();
                // insert_item binds from the row, so the joined path and its key must be in place
                // before the call.
                row[item_position("rel_path")] = p;
                row[item_position("path_key")] = key;
                shown = p;
                KESTA_TRY(target, insert_item(conn, folder, row, p));
                out.target = target;
                out.added = true;
            }

            if (auto names = tags.find(source_id); names != tags.end()) {
                for (const auto& name : names->second) {
                    // Asked before tag_id, which may add the name to the map; afterwards a new tag
                    // could not be told from an old one.
                    const bool known = tag_ids.map.contains(ascii_lower(name));
                    KESTA_TRY(tag, tag_id(tag_ids, conn, name));
                    if (!known)
                        new_keys.push_back(ascii_lower(name));
                    // OR IGNORE covers a matched item that already carries the tag.
                    KESTA_TRY(link, conn.prepare_cached("INSERT OR IGNORE INTO item_tags(item_id,tag_id) VALUES(?,?)"));
                    KESTA_CHECK(link.bind_all(out.target, tag));
                    KESTA_CHECK(link.run());
                }
            }
            if (auto list = comments.find(source_id); list != comments.end())
                KESTA_CHECK(copy_comments(conn, out.target, list->second));
            // Comes last so that it sees the item with its fields, tags and comments written.
            KESTA_CHECK(refresh_fts(conn, out.target));
            return out;
        });
        if (!outcome) {
            // Without this, a later item with the same tag would be linked to an id whose row was
            // rolled back.
            for (const auto& key : new_keys)
                tag_ids.map.erase(key);
            tag_ids.created = created_before;
            errors.push_back(fmt::format("item {}: {}", shown, outcome.error().text()));
            continue;
        }
        // Matched and new items are both recorded, so a companion link can point at either kind.
        items[source_id] = outcome->target;
        if (!outcome->added) {
            ++items_merged;
            continue;
        }
        ++items_added;
        // Pairs the new target id with the primary's id in the source. It is not resolved yet, as
        // the primary may come later in this batch or in another. Matched items get no link and
        // keep what they have.
        if (const auto* companion = std::get_if<std::int64_t>(&row[2]))
            links.emplace_back(outcome->target, *companion);
    }
    return tx.commit();
}

Result<void, CoreError> merge_companion_links(LibraryCore& lib, const CompanionLinks& links, const ItemMap& items) {
    auto w = StoreAccess::writer(lib);
    KESTA_TRY(tx, Transaction::begin(*w));
    for (const auto& [item, companion_of] : links) {
        const auto primary = items.find(companion_of);
        // Skips links whose primary was not merged, and those that would tie an item to itself, as
        // when two source items ended up on one target path.
        if (primary == items.end() || primary->second == item)
            continue;
        // The NULL condition keeps a link that is already set.
        KESTA_TRY(link, w->prepare_cached("UPDATE items SET companion_of=? WHERE id=? AND companion_of IS NULL"));
        KESTA_CHECK(link.bind_all(primary->second, item));
        KESTA_CHECK(link.run());
    }
    return tx.commit();
}

} // namespace kesta::core::merge
