/*
 * Maintains items_fts, the search table with one row per item, whose rowid is the item's id and
 * whose texts are folded by fold_vietnamese. refresh_fts replaces the row of one item, and
 * rebuild_fts empties the table and fills it from all items; both write through insert_row. Each
 * deletes before it inserts and opens no transaction, so a caller that needs all or nothing must
 * hold one.
 */
#include "kesta/core/fts.hpp"

#include "kesta/core/text.hpp"

#include <string>
#include <unordered_map>
#include <vector>

namespace kesta::core {

namespace {

// The column order here must match the order of the values bound in insert_row.
constexpr std::string_view kInsertRow =
    "INSERT INTO "
    "items_fts(rowid,name_folded,title_folded,note_folded,tags_folded,url_folded,comments_folded) "
    "VALUES(?,?,?,?,?,?,?)";

// The space keeps neighbouring texts from merging into one word: "red" and "blue" become "red
// blue". An empty list leaves an empty string to fold.
std::string fold_joined(const std::vector<std::string>& texts) {
    std::string joined;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i)
            joined += ' ';
        joined += texts[i];
    }
    return fold_vietnamese(joined);
}

struct ItemTexts {
    std::string name;
    std::optional<std::string> title;
    std::string note;
    std::string url;
};

// Expects name, title, note and url in this order from column first on. refresh_fts passes 0,
// while rebuild_fts passes 1 because its query has the id in front. Only the title may be NULL.
Result<ItemTexts, CoreError> read_texts(const Statement& row, int first) {
    ItemTexts t;
    auto name = row.get_text(first);
    if (!name)
        return fail(name.error());
    auto title = row.get_opt_text(first + 1);
    if (!title)
        return fail(title.error());
    auto note = row.get_text(first + 2);
    if (!note)
        return fail(note.error());
    auto url = row.get_text(first + 3);
    if (!url)
        return fail(url.error());
    return ItemTexts{std::move(*name), std::move(*title), std::move(*note), std::move(*url)};
}

Result<void, CoreError> insert_row(Connection& conn, std::int64_t id, const ItemTexts& t,
                                   const std::vector<std::string>& tags,
                                   const std::vector<std::string>& comments) {
    auto ins = conn.prepare_cached(kInsertRow);
    if (!ins)
        return fail(ins.error());
    // A missing title is indexed as an empty string, so it cannot be told from an empty one in the
    // index.
    if (auto b = ins->bind_all(id, fold_vietnamese(t.name), fold_vietnamese(t.title.value_or("")),
                               fold_vietnamese(t.note), fold_joined(tags), fold_vietnamese(t.url),
                               fold_joined(comments));
        !b)
        return fail(b.error());
    if (auto r = ins->run(); !r)
        return fail(r.error());
    return {};
}

// The query must take the item id as its only parameter and return the text in column 0.
Result<std::vector<std::string>, CoreError> texts_of(Connection& conn, std::string_view sql,
                                                     std::int64_t id) {
    auto st = conn.prepare_cached(sql);
    if (!st)
        return fail(st.error());
    if (auto b = st->bind(1, id); !b)
        return fail(b.error());
    return collect_rows(*st, [](const Statement& row) { return row.get_text(0); });
}

// Rows of (item id, text) grouped by item, in row order.
Result<std::unordered_map<std::int64_t, std::vector<std::string>>, CoreError>
texts_by_item(Connection& conn, std::string_view sql) {
    // An item without any rows gets no entry in the map, so a caller must handle a failed lookup.
    auto st = conn.prepare(sql);
    if (!st)
        return fail(st.error());
    std::unordered_map<std::int64_t, std::vector<std::string>> out;
    for (;;) {
        auto row = st->step();
        if (!row)
            return fail(row.error());
        if (!*row)
            return out;
        auto id = st->get_i64(0);
        if (!id)
            return fail(id.error());
        auto text = st->get_text(1);
        if (!text)
            return fail(text.error());
        out[*id].push_back(std::move(*text));
    }
}

} // namespace

// Call it after the item, its tags or its comments have changed, since it reads their current
// state from the tables. The old row goes first, whether or not the item still exists.
Result<void, CoreError> refresh_fts(Connection& conn, std::int64_t item_id) {
    {
        auto del = conn.prepare_cached("DELETE FROM items_fts WHERE rowid=?");
        if (!del)
            return fail(del.error());
        if (auto b = del->bind(1, item_id); !b)
            return fail(b.error());
        if (auto r = del->run(); !r)
            return fail(r.error());
    }
    ItemTexts texts;
    {
        auto sel = conn.prepare_cached("SELECT name, title, note, url FROM items WHERE id=?");
        if (!sel)
            return fail(sel.error());
        if (auto b = sel->bind(1, item_id); !b)
            return fail(b.error());
        auto row = sel->step();
        if (!row)
            return fail(row.error());
        // The item is gone. Its index row has just been deleted, so there is nothing left to do
        // and this counts as success.
        if (!*row)
            return {};
        auto t = read_texts(*sel, 0);
        if (!t)
            return fail(t.error());
        texts = std::move(*t);
    }
    auto tags = texts_of(
        conn, "SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE it.item_id=?", item_id);
    if (!tags)
        return fail(tags.error());
    auto comments = texts_of(conn, "SELECT text FROM comments WHERE item_id=?", item_id);
    if (!comments)
        return fail(comments.error());
    return insert_row(conn, item_id, texts, *tags, *comments);
}

Result<void, CoreError> rebuild_fts(Connection& conn) {
    if (auto r = conn.execute_batch("DELETE FROM items_fts"); !r)
        return fail(r.error());
    // Tags and comments are loaded whole in one query each, which avoids two extra queries per
    // item in the loop below, at the cost of holding them all in memory.
    auto tags =
        texts_by_item(conn, "SELECT it.item_id, t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id");
    if (!tags)
        return fail(tags.error());
    auto comments = texts_by_item(conn, "SELECT item_id, text FROM comments");
    if (!comments)
        return fail(comments.error());

    // This query stays open while insert_row writes. The inserts go to items_fts and not to items,
    // so they do not disturb the rows being stepped through.
    auto items = conn.prepare("SELECT id, name, title, note, url FROM items");
    if (!items)
        return fail(items.error());
    // Passed for items that have no tags or no comments, so that they still get a row with empty
    // columns.
    const std::vector<std::string> none;
    for (;;) {
        auto row = items->step();
        if (!row)
            return fail(row.error());
        if (!*row)
            return {};
        auto id = items->get_i64(0);
        if (!id)
            return fail(id.error());
        auto texts = read_texts(*items, 1);
        if (!texts)
            return fail(texts.error());
        auto t = tags->find(*id);
        auto c = comments->find(*id);
        if (auto r = insert_row(conn, *id, *texts, t == tags->end() ? none : t->second,
                                c == comments->end() ? none : c->second);
            !r)
            return fail(r.error());
    }
}

} // namespace kesta::core
