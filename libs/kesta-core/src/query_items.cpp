#include "kesta/core/item_query.hpp"

#include "kesta/base/utf8.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/text.hpp"
#include "try.hpp"

#include <fmt/core.h>
#include <unicode/uchar.h>

#include <algorithm>

namespace kesta::core {

namespace {

bool is_alphanumeric(char32_t cp) {
    const auto c = static_cast<UChar32>(cp);
    return u_hasBinaryProperty(c, UCHAR_ALPHABETIC) || (U_GET_GC_MASK(c) & U_GC_N_MASK) != 0;
}

} // namespace

std::vector<std::string> search_tokens(std::string_view text) {
    const std::string folded = fold_vietnamese(text);
    std::vector<std::string> tokens;
    std::string current;
    std::size_t pos = 0;
    while (auto cp = utf8::next(folded, pos)) {
        if (is_alphanumeric(*cp)) {
            utf8::append(current, *cp);
        } else if (!current.empty()) {
            tokens.push_back(std::move(current));
            current.clear();
        }
    }
    if (!current.empty())
        tokens.push_back(std::move(current));
    return tokens;
}

std::string fts_prefix_query(const std::vector<std::string>& tokens) {
    std::string out;
    for (const auto& token : tokens) {
        if (!out.empty())
            out += ' ';
        // Tokens hold only letters and digits, so no quote needs doubling.
        out += '"';
        out += token;
        out += "\"*";
    }
    return out;
}

Result<std::vector<Item>, CoreError> Library::query_items(const ItemQuery& query, std::int64_t offset,
                                                          std::int64_t limit) {
    std::string where = "i.missing=0 AND i.companion_of IS NULL AND i.trashed_at_ms IS NULL";
    std::string match;
    if (query.filter.search) {
        match = fts_prefix_query(search_tokens(*query.filter.search));
        if (!match.empty())
            where += " AND (i.id IN (SELECT rowid FROM items_fts WHERE items_fts MATCH ?))";
    }
    const std::string_view dir = query.asc ? "ASC" : "DESC";
    const std::string sql = fmt::format("SELECT {} FROM items i JOIN folders f ON f.id=i.folder_id WHERE {} "
                                        "ORDER BY {} {}, i.id {} LIMIT ? OFFSET ?",
                                        kItemColumns, where, sort_key_sql(query.sort), dir, dir);
    return with_reader([&](Connection& conn) -> Result<std::vector<Item>, CoreError> {
        KESTA_TRY(st, conn.prepare_cached(sql));
        int index = 0;
        if (!match.empty())
            KESTA_CHECK(st.bind(++index, match));
        KESTA_CHECK(st.bind(++index, std::max<std::int64_t>(limit, 0)));
        KESTA_CHECK(st.bind(++index, std::max<std::int64_t>(offset, 0)));
        return collect_rows(st, item_rows);
    });
}

Result<std::vector<Item>, CoreError> Library::search(std::string_view text, std::int64_t limit) {
    // Nothing to look for: answer without touching the database.
    if (search_tokens(text).empty())
        return std::vector<Item>{};
    ItemQuery query;
    query.scope = scope::All{};
    query.filter.search = std::string(text);
    query.sort = SortKey::Name;
    query.asc = true;
    return query_items(query, 0, limit);
}

} // namespace kesta::core
