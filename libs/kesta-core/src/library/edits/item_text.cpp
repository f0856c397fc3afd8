// Titles, notes and web links of items. Each is part of the item's full-text row, so a change
// rebuilds it before the event row is written; an edit that changes nothing writes nothing.
#include "kesta/base/clock.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/fts.hpp"
#include "kesta/core/library/edits.hpp"

namespace kesta::core {

namespace {

// Changes an item's title, note or link by reading the old value, comparing, and writing only on a
// difference, all in one transaction. The event records both values as "from" and "to", built by
// the helper here. Titles may be NULL, while notes and links are handled as plain text.
json::Value change(json::Value from, json::Value to) {
    json::Object o;
    o.emplace("from", std::move(from));
    o.emplace("to", std::move(to));
    return o;
}

json::Value optional_text(const std::optional<std::string>& s) {
    return s ? json::Value(*s) : json::Value(nullptr);
}

// The statements of each field are fixed texts chosen by the enum: a column name never comes
// from a caller.
struct FieldSql {
    std::string_view kind;
    std::string_view select;
    std::string_view update;
};

// Url leaves the switch for the final return, so every path yields a complete set. `kind` doubles
// as the name of the logged event.
FieldSql field_sql(ItemField field) {
    switch (field) {
    case ItemField::Note:
        return {"note", "SELECT note FROM items WHERE id=?", "UPDATE items SET note=? WHERE id=?"};
    case ItemField::Url:
        break;
    }
    return {"url", "SELECT url FROM items WHERE id=?", "UPDATE items SET url=? WHERE id=?"};
}

} // namespace

// A missing title and one of nothing but whitespace both store NULL; "  Sunset " is stored as
// "Sunset".
Result<void, CoreError> EditOps::set_title(std::int64_t id, const std::optional<std::string>& title) {
    std::optional<std::string> next;
    if (title) {
        std::string_view trimmed = utf8::trim(*title);
        if (!trimmed.empty())
            next = std::string(trimmed);
    }
    return edit_transaction(core(), [&](Connection& conn) -> Result<void, CoreError> {
        KESTA_TRY(sel, conn.prepare("SELECT title FROM items WHERE id=?"));
        KESTA_CHECK(sel.bind(1, id));
        KESTA_TRY(found, sel.step());
        if (!found)
            return fail(item_not_found(id));
        KESTA_TRY(old, sel.get_opt_text(0));
        // Ends the read before the same row is updated; the old value has to be taken out first.
        sel.reset();
        // Two empty optionals compare equal, so clearing a title that is already NULL stops here.
        if (old == next)
            return {};
        KESTA_TRY(upd, conn.prepare("UPDATE items SET title=? WHERE id=?"));
        KESTA_CHECK(upd.bind_all(next, id));
        KESTA_CHECK(upd.run());
        KESTA_CHECK(refresh_fts(conn, id));
        return log_event(conn, id, "title", change(optional_text(old), optional_text(next)), now_ms());
    });
}

// Stores the text exactly as given: nothing is trimmed, and an empty text stays an empty string,
// not NULL.
Result<void, CoreError> EditOps::set_item_field(std::int64_t id, ItemField field, std::string_view text) {
    const FieldSql sql = field_sql(field);
    return edit_transaction(core(), [&](Connection& conn) -> Result<void, CoreError> {
        KESTA_TRY(sel, conn.prepare(sql.select));
        KESTA_CHECK(sel.bind(1, id));
        KESTA_TRY(found, sel.step());
        if (!found)
            return fail(item_not_found(id));
        KESTA_TRY(old, sel.get_text(0));
        sel.reset();
        if (old == text)
            return {};
        KESTA_TRY(upd, conn.prepare(sql.update));
        KESTA_CHECK(upd.bind_all(text, id));
        KESTA_CHECK(upd.run());
        KESTA_CHECK(refresh_fts(conn, id));
        return log_event(conn, id, sql.kind, change(std::move(old), json::Value(text)), now_ms());
    });
}

// Trimming comes before the comparison, so a link that differs from the stored one only by
// surrounding whitespace writes nothing.
Result<void, CoreError> EditOps::set_url(std::int64_t id, std::string_view link) {
    return set_item_field(id, ItemField::Url, utf8::trim(link));
}

} // namespace kesta::core
