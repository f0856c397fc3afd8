/*
 * Builds the SQL text and the bound values for item queries: the WHERE conditions, the ORDER BY
 * expression and the parts that rules and filters share. where_conditions collects conditions in a
 * Builder, WhereSql::joined links them with AND, and bind_values binds the values by position. The
 * text and the values must therefore stay in the same order throughout. Lists, search text and
 * numbers from the filter go in as bound values, while column names are written into the text.
 */
#include "kesta/base/ascii.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/query.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/smart_compile.hpp"
#include "kesta/core/tag_key.hpp"
#include "kesta/core/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace kesta::core {

namespace {

// Every list goes in as one JSON text, so the statement's text never depends on its length.
constexpr std::string_view kJsonList = "SELECT value FROM json_each(?)";

// Trimmed, empties dropped; order and duplicates kept.
std::vector<std::string> clean_list(const std::vector<std::string>& list) {
    std::vector<std::string> out;
    for (const auto& s : list)
        if (auto t = utf8::trim(s); !t.empty())
            out.emplace_back(t);
    return out;
}

// Trimmed, leading dots removed, full lower case; empties dropped.
std::vector<std::string> normalize_exts(const std::vector<std::string>& list) {
    std::vector<std::string> out;
    for (const auto& s : list) {
        std::string_view t = utf8::trim(s);
        // All leading dots go, so "..JPG" becomes "jpg"; inner dots stay, as in "tar.gz".
        while (!t.empty() && t.front() == '.')
            t.remove_prefix(1);
        if (std::string lower = utf8::to_lower_full(t); !lower.empty())
            out.push_back(std::move(lower));
    }
    return out;
}

// Lower case of ASCII letters only, after trimming.
std::string field_key(std::string_view key) {
    return ascii_lower(utf8::trim(key));
}

// Keeps conditions and values in step: each add appends the values for exactly the placeholders in
// its text, in the order they appear there. A value missing or out of place would shift every
// later one.
class Builder {
public:
    WhereSql out;

    void add(std::string sql) { out.conditions.push_back(std::move(sql)); }
    void add(SqlPart part) {
        out.conditions.push_back(std::move(part.sql));
        for (auto& v : part.params)
            out.values.push_back(std::move(v));
    }
    template <class V>
    void add(std::string sql, std::initializer_list<V> values) {
        out.conditions.push_back(std::move(sql));
        for (const auto& v : values)
            out.values.emplace_back(v);
    }
    // "{template}" with the list as one bound JSON array.
    void texts_in(std::string_view tmpl, const std::vector<std::string>& texts) {
        // An empty list adds no condition, so it means "no limit", not "match nothing".
        if (texts.empty())
            return;
        // The placeholder inside kJsonList takes the one value pushed next, whatever the number of
        // texts.
        out.conditions.push_back(fmt::format(fmt::runtime(tmpl), kJsonList));
        out.values.emplace_back(texts_json(texts));
    }
    template <class I>
    void ints_in(std::string_view tmpl, const std::vector<I>& ints) {
        if (ints.empty())
            return;
        out.conditions.push_back(fmt::format(fmt::runtime(tmpl), kJsonList));
        out.values.emplace_back(ids_json(std::vector<std::int64_t>(ints.begin(), ints.end())));
    }
};

// An empty JSON array makes this match no item, while kTagNotIn with an empty array keeps every
// item.
constexpr std::string_view kTagIn =
    "i.id IN (SELECT it.item_id FROM item_tags it WHERE it.tag_id IN (SELECT value FROM json_each(?)))";
constexpr std::string_view kTagNotIn =
    "i.id NOT IN (SELECT it.item_id FROM item_tags it WHERE it.tag_id IN (SELECT value FROM json_each(?)))";

// The ids of the tags with these names' identity, as one JSON array; names not resolved match none.
std::string tag_ids_json(const TagIds& tags, std::span<const std::string> names) {
    // The set removes ids that several names share and puts them in ascending order.
    std::set<std::int64_t> ids;
    for (const auto& name : names)
        if (auto it = tags.find(tag_key(name)); it != tags.end())
            ids.insert(it->second.begin(), it->second.end());
    return ids_json(std::vector<std::int64_t>(ids.begin(), ids.end()));
}

// A scope type without a branch here adds no condition. Trash is such a case: where_conditions
// already covers it through the trashed_at_ms test.
void add_scope(Builder& b, const Scope& scope, const WhereContext& ctx) {
    std::visit(
        [&](const auto& s) {
            using S = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<S, scope::Uncategorized>) {
                b.add("NOT EXISTS (SELECT 1 FROM vfolder_items vi WHERE vi.item_id=i.id)");
            } else if constexpr (std::is_same_v<S, scope::Untagged>) {
                b.add("NOT EXISTS (SELECT 1 FROM item_tags it WHERE it.item_id=i.id)");
            } else if constexpr (std::is_same_v<S, scope::RecentlyUsed>) {
                b.add("i.viewed_at_ms IS NOT NULL");
            } else if constexpr (std::is_same_v<S, scope::SmartFolder>) {
                // The parentheses keep an OR in the rules from mixing with the conditions joined
                // around it. A smart-folder scope whose rules were not prepared matches nothing
                // rather than everything.
                if (ctx.smart) {
                    SqlPart part = *ctx.smart;
                    part.sql = "(" + part.sql + ")";
                    b.add(std::move(part));
                } else {
                    b.add("0");
                }
            } else if constexpr (std::is_same_v<S, scope::VFolder>) {
                b.add(fmt::format("i.id IN (SELECT item_id FROM vfolder_items WHERE vfolder_id IN ({}))",
                                  folder_tree_select("?")),
                      {s.id});
            } else if constexpr (std::is_same_v<S, scope::Folder>) {
                b.add("i.folder_id=?", {s.folder_id});
                std::string_view sub = s.sub_path ? std::string_view(*s.sub_path) : std::string_view();
                auto is_sep = [](char c) { return c == '/' || c == '\\'; };
                while (!sub.empty() && is_sep(sub.front()))
                    sub.remove_prefix(1);
                while (!sub.empty() && is_sep(sub.back()))
                    sub.remove_suffix(1);
                // `n` is the length of the prefix in characters, because substr counts characters
                // of text and not bytes. For the sub-path "/a/b/" the prefix is "a/b/" and n is 4,
                // so "a/b/c.jpg" matches and "a/bc.jpg" does not.
                std::int64_t n = 0;
                if (!sub.empty()) {
                    std::string prefix = std::string(sub) + "/";
                    n = static_cast<std::int64_t>(utf8::scalar_count(prefix));
                    b.add(SqlPart{"substr(i.rel_path,1,?)=?", {n, std::move(prefix)}});
                }
                // Looks for a slash after the prefix. With n = 4 the rest starts at character 5:
                // "c.jpg" stays, "d/c.jpg" is dropped. Without a sub-path n is 0 and the whole
                // path is looked at.
                if (s.direct)
                    b.add(SqlPart{"instr(substr(i.rel_path,?),?)=0", {n + 1, std::string("/")}});
            } else if constexpr (std::is_same_v<S, scope::Tag>) {
                const std::string name(s.name);
                b.add(SqlPart{std::string(kTagIn), {tag_ids_json(ctx.tag_ids, std::span(&name, 1))}});
            }
        },
        scope);
}

// Each searched field group becomes one alternative, and the alternatives are joined with OR.
// Within a LIKE alternative all tokens have to match the same column, so two words found in
// different places do not add up to a match there.
void add_search(Builder& b, const ItemFilter& f) {
    if (!f.search)
        return;
    const std::vector<std::string> tokens = search_tokens(*f.search);
    if (tokens.empty())
        return;

    // Fields searched with LIKE are collected here, the full-text columns further down. A repeated
    // field is skipped, and an unknown one has no effect.
    std::vector<SqlPart> alternatives;
    std::vector<std::string> seen;
    for (const auto& raw : f.search_fields) {
        std::string key = field_key(raw);
        if (key.empty() || std::find(seen.begin(), seen.end(), key) != seen.end())
            continue;
        seen.push_back(key);
        if (key == "ext") {
            SqlPart like = like_all_tokens(tokens, "i.ext", LikePattern::Prefix);
            alternatives.push_back({"(" + like.sql + ")", std::move(like.params)});
        } else if (key == "foldername") {
            SqlPart v = like_all_tokens(tokens, "v.name", LikePattern::Contains);
            SqlPart src = like_all_tokens(tokens, "name", LikePattern::Contains);
            // The values of `v` come first because its text stands first in the statement; those
            // of `src` are appended after it.
            SqlPart alt{fmt::format("(i.id IN (SELECT vi.item_id FROM vfolder_items vi JOIN vfolders v ON "
                                    "v.id=vi.vfolder_id WHERE {}) OR i.folder_id IN (SELECT id FROM folders "
                                    "WHERE {}))",
                                    v.sql, src.sql),
                        std::move(v.params)};
            for (auto& p : src.params)
                alt.params.push_back(std::move(p));
            alternatives.push_back(std::move(alt));
        } else if (key == "folderdesc") {
            SqlPart v = like_all_tokens(tokens, "v.description", LikePattern::Contains);
            alternatives.push_back(
                {fmt::format("i.id IN (SELECT vi.item_id FROM vfolder_items vi JOIN vfolders "
                             "v ON v.id=vi.vfolder_id WHERE {})",
                             v.sql),
                 std::move(v.params)});
        }
    }

    const auto columns = fts_columns(f.search_fields);
    std::vector<SqlPart> parts;
    // Full-text search runs when a full-text field is named, and also when no known field is, in
    // which case it covers all columns of the index. If just "ext" is asked for, it is left out.
    if (alternatives.empty() || !columns.empty()) {
        std::string match = fts_prefix_query(tokens);
        if (!columns.empty()) {
            std::string names;
            for (auto c : columns) {
                if (!names.empty())
                    names += ' ';
                names += c;
            }
            // The braces are FTS5's column filter. For the field "name" the result has the form
            // "{name_folded title_folded} : (...)", and the inner parentheses apply the filter to
            // every token.
            match = fmt::format("{{{}}} : ({})", names, match);
        }
        parts.push_back(
            {"i.id IN (SELECT rowid FROM items_fts WHERE items_fts MATCH ?)", {std::move(match)}});
    }
    for (auto& a : alternatives)
        parts.push_back(std::move(a));

    // The whole group is wrapped, since it is joined to the other conditions with AND, which binds
    // tighter than OR.
    SqlPart joined;
    joined.sql = "(";
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i)
            joined.sql += " OR ";
        joined.sql += parts[i].sql;
        for (auto& p : parts[i].params)
            joined.params.push_back(std::move(p));
    }
    joined.sql += ")";
    b.add(std::move(joined));
}

// The result has no outer parentheses; both callers add them.
std::string shapes_joined(const std::vector<Shape>& shapes) {
    std::string out;
    for (std::size_t i = 0; i < shapes.size(); ++i) {
        if (i)
            out += " OR ";
        out += shape_sql(shapes[i]);
    }
    return out;
}

// When a facet is skipped, its including and its excluding filters both drop out, while all other
// conditions stay.
bool skipped(const WhereContext& ctx, Facet facet) {
    return ctx.skip_facet && *ctx.skip_facet == facet;
}

} // namespace

// Leaves skip_facet unset, so a context made here applies the filters of all facets.
WhereContext WhereContext::from(const QueryPrep& prep) {
    WhereContext ctx;
    ctx.color_ids = prep.color_ids;
    ctx.smart = prep.smart;
    ctx.exclude_locked = prep.any_locked;
    ctx.locks = prep.locks;
    ctx.tag_ids = prep.tag_ids;
    return ctx;
}

// With no conditions the text would be empty and "WHERE" would have nothing after it;
// where_conditions prevents this, as it adds its first conditions unconditionally.
std::string WhereSql::joined() const {
    std::string out;
    for (std::size_t i = 0; i < conditions.size(); ++i) {
        if (i)
            out += " AND ";
        out += conditions[i];
    }
    return out;
}

// Conditions are joined with a bare AND, so one that contains OR has to bring its own parentheses.
// Each facet's filters stand behind a skipped() test; a new facet needs the same.
WhereSql where_conditions(const ItemQuery& query, const WhereContext& ctx) {
    Builder b;
    const ItemFilter& f = query.filter;

    // "+": nearly every item is present, so idx_items_folder(folder_id, missing) is no filter; left
    // usable, SQLite walks the whole library through it in folder order, a row lookup per item.
    b.add("+i.missing=0");
    b.add("i.companion_of IS NULL");
    if (ctx.exclude_locked)
        b.add(std::string(not_locked_clause(ctx.locks)));
    // One of the two forms is always present, so trashed items appear in the Trash scope and
    // nowhere else.
    b.add(std::holds_alternative<scope::Trash>(query.scope) ? "i.trashed_at_ms IS NOT NULL"
                                                            : "i.trashed_at_ms IS NULL");
    add_scope(b, query.scope, ctx);
    add_search(b, f);

    if (!skipped(ctx, Facet::Rating)) {
        b.ints_in("i.rating IN ({})", f.ratings);
        b.ints_in("i.rating NOT IN ({})", f.exclude_ratings);
    }
    if (!skipped(ctx, Facet::Label)) {
        b.texts_in("i.label IN ({})", clean_list(f.labels));
        // NULL NOT IN (...) is NULL, which WHERE treats as false. Without the IS NULL branch,
        // excluding one label would also drop the items that have none; camera and lens below
        // follow the same rule.
        b.texts_in("(i.label IS NULL OR i.label NOT IN ({}))", clean_list(f.exclude_labels));
    }
    if (!skipped(ctx, Facet::Tag)) {
        // Tags are found by the store's lower-case identity, resolved to ids by prepare_query.
        const auto tags = clean_list(f.tags);
        // With tags_any one condition holds the ids of all names, so one tag is enough. Otherwise
        // each name gets its own condition and an item needs them all. A name that matches no tag
        // thus adds nothing in the first case but empties the result in the second.
        if (!tags.empty() && f.tags_any) {
            b.add(SqlPart{std::string(kTagIn), {tag_ids_json(ctx.tag_ids, tags)}});
        } else {
            for (const auto& name : tags)
                b.add(SqlPart{std::string(kTagIn), {tag_ids_json(ctx.tag_ids, std::span(&name, 1))}});
        }
        if (const auto excluded = clean_list(f.exclude_tags); !excluded.empty())
            b.add(SqlPart{std::string(kTagNotIn), {tag_ids_json(ctx.tag_ids, excluded)}});
    }
    if (!skipped(ctx, Facet::Ext)) {
        b.texts_in("i.ext IN ({})", normalize_exts(f.exts));
        b.texts_in("i.ext NOT IN ({})", normalize_exts(f.exclude_exts));
    }
    if (!skipped(ctx, Facet::Shape)) {
        if (!f.shapes.empty())
            b.add(fmt::format("({})", shapes_joined(f.shapes)));
        // Where the shape test gives NULL, NOT would give NULL too and drop the item. COALESCE
        // turns the NULL into 0, so such an item survives the exclusion.
        if (!f.exclude_shapes.empty())
            b.add(fmt::format("NOT COALESCE(({}), 0)", shapes_joined(f.exclude_shapes)));
    }
    if (!skipped(ctx, Facet::VFolder)) {
        // The template is filled in two steps: this format call leaves a literal "{}" inside the
        // folder tree's SELECT, and ints_in later puts the list there.
        if (!f.vfolders.empty())
            b.ints_in(fmt::format("i.id IN (SELECT item_id FROM vfolder_items WHERE vfolder_id IN ({}))",
                                  folder_tree_select("{}")),
                      f.vfolders);
        if (!f.exclude_vfolders.empty())
            b.ints_in(fmt::format("i.id NOT IN (SELECT item_id FROM vfolder_items WHERE vfolder_id IN ({}))",
                                  folder_tree_select("{}")),
                      f.exclude_vfolders);
    }
    if (!skipped(ctx, Facet::Camera)) {
        b.texts_in("i.camera IN ({})", clean_list(f.cameras));
        b.texts_in("(i.camera IS NULL OR i.camera NOT IN ({}))", clean_list(f.exclude_cameras));
    }
    if (!skipped(ctx, Facet::Lens)) {
        b.texts_in("i.lens IN ({})", clean_list(f.lenses));
        b.texts_in("(i.lens IS NULL OR i.lens NOT IN ({}))", clean_list(f.exclude_lenses));
    }

    // These ranges belong to no facet, so they apply whatever skip_facet says.
    const std::pair<std::string_view, const RangeI64*> ranges[] = {
        {"i.iso", &f.iso},
        {"i.focal_mm", &f.focal_mm},
        {"i.width", &f.width},
        {"i.height", &f.height},
        {"i.duration_ms", &f.duration_ms},
        {"i.size", &f.size},
        {"i.added_at_ms", &f.date_added},
        {"i.mtime_ms", &f.date_modified},
    };
    for (const auto& [column, range] : ranges)
        for (auto& part : range_sql(column, *range))
            b.add(std::move(part));

    if (f.note)
        b.add(text_cond_sql("i.note", *f.note));
    if (f.url)
        b.add(text_cond_sql("i.url", *f.url));
    if (f.comment)
        b.add(comment_cond_sql(*f.comment));

    if (!skipped(ctx, Facet::ClientMark)) {
        // A region is a comment with an x value, a note one without. If both marks are asked for,
        // either will do; a mark of any other name is ignored.
        auto has = [&](std::string_view mark) {
            return std::find(f.client_marks.begin(), f.client_marks.end(), mark) != f.client_marks.end();
        };
        std::vector<std::string_view> marks;
        if (has("regions"))
            marks.push_back(
                "EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id AND cm.source='dorsk' AND "
                "cm.x IS NOT NULL)");
        if (has("notes"))
            marks.push_back("EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id AND cm.source='dorsk' "
                            "AND cm.x IS NULL)");
        if (!marks.empty())
            b.add(fmt::format("({})", fmt::join(marks, " OR ")));
    }

    // A list that is present but empty gives "[]" and matches nothing, which differs from a list
    // that is absent. For not_ids an empty list simply excludes nothing.
    if (f.only_ids)
        b.add(SqlPart{"i.id IN (SELECT value FROM json_each(?))", {ids_json(*f.only_ids)}});
    if (!f.not_ids.empty())
        b.add(SqlPart{"i.id NOT IN (SELECT value FROM json_each(?))", {ids_json(f.not_ids)}});
    // With the ids from color_prepass the filter is exact. Without them this is just a
    // precondition that leaves rows with no colour data out, which is the form color_prepass
    // itself uses.
    if (!f.colors.empty()) {
        if (ctx.color_ids)
            b.add(SqlPart{"i.id IN (SELECT value FROM json_each(?))", {*ctx.color_ids}});
        else
            b.add("(i.palette_json IS NOT NULL OR i.primary_rgb IS NOT NULL)");
    }
    return std::move(b.out);
}

namespace {

// The plain form is an index's expression; the other wraps it so no index matches, which keeps
// SQLite from walking a sort index while a selective filter applies.
struct SortForms {
    std::string_view plain;
    std::string_view wrapped;
};

// Where both forms are equal, the key has no separate wrapped version. Random gives empty forms
// and is handled by order_with before it gets here; a new key needs a case, or ORDER BY would have
// no expression.
SortForms sort_forms(SortKey key) {
    switch (key) {
    case SortKey::Name:
        return {"i.name COLLATE NOCASE", "(i.name || '') COLLATE NOCASE"};
    case SortKey::DateAdded:
        return {"i.added_at_ms", "(i.added_at_ms + 0)"};
    case SortKey::DateModified:
        return {"i.mtime_ms", "(i.mtime_ms + 0)"};
    case SortKey::DateCreated:
        return {"COALESCE(i.created_ms, i.mtime_ms)", "COALESCE(i.created_ms, i.mtime_ms)"};
    case SortKey::Size:
        return {"i.size", "(i.size + 0)"};
    case SortKey::Rating:
        return {"i.rating", "(i.rating + 0)"};
    case SortKey::Extension:
        return {"i.ext", "(i.ext || '')"};
    case SortKey::Dimensions:
        return {"(COALESCE(i.width,0) * COALESCE(i.height,0))",
                "(COALESCE(i.width,0) * COALESCE(i.height,0))"};
    case SortKey::Title:
        return {"COALESCE(NULLIF(i.title,''), i.name) COLLATE NOCASE",
                "(COALESCE(NULLIF(i.title,''), i.name) || '') COLLATE NOCASE"};
    case SortKey::Duration:
        return {"COALESCE(i.duration_ms,0)", "COALESCE(i.duration_ms,0)"};
    case SortKey::Random:
        break;
    }
    return {};
}

// A fixed pseudo-random order of the ids; s is the only value written into the text.
std::string random_order(std::uint32_t seed) {
    // Both reductions keep the numbers small: `x` stays below 2^31, so its square stays below 2^62
    // and fits SQLite's 64-bit integers. Seed 1 gives s = 2246822519 - 2147483647 = 99338872. The
    // same seed gives the same order, so pages of one query fit together.
    const std::uint64_t s = (static_cast<std::uint64_t>(seed) * 2246822519ULL) % 2147483647ULL;
    const std::string x = fmt::format("((i.id * 2654435761 + {}) % 2147483647)", s);
    return fmt::format("(({} * {}) % 2147483647)", x, x);
}

// Holds when nothing narrows the list beyond a whole scope: a folder with a sub-path, or any
// filter field changed from its default, rules it out.
bool is_plain(const ItemQuery& q) {
    const bool plain_scope =
        std::holds_alternative<scope::All>(q.scope) || std::holds_alternative<scope::Trash>(q.scope) ||
        (std::holds_alternative<scope::Folder>(q.scope) && !std::get<scope::Folder>(q.scope).sub_path);
    return plain_scope && q.filter == ItemFilter{};
}

// The key as its index's expression (`plain`) or wrapped so that no index matches it.
std::string order_with(const ItemQuery& query, bool plain) {
    const std::string_view dir = query.asc ? "ASC" : "DESC";
    std::string expr;
    // The Random scope wins over any sort key. Random as a sort key has no seed of its own and
    // uses 0, and sorting by date added in RecentlyUsed goes by the time of viewing instead.
    if (const auto* random = std::get_if<scope::Random>(&query.scope)) {
        expr = random_order(random->seed);
    } else if (query.sort == SortKey::Random) {
        expr = random_order(0);
    } else if (query.sort == SortKey::DateAdded && std::holds_alternative<scope::RecentlyUsed>(query.scope)) {
        expr = "(i.viewed_at_ms + 0)";
    } else {
        const SortForms forms = sort_forms(query.sort);
        expr = plain ? forms.plain : forms.wrapped;
    }
    // The id breaks ties in the same direction, which makes the order total. Otherwise items with
    // equal keys could change places between two pages and be shown twice or not at all.
    return fmt::format("{} {}, i.id {}", expr, dir, dir);
}

} // namespace

std::string order_by_sql(const ItemQuery& query) {
    return order_with(query, is_plain(query));
}

// The Random and RecentlyUsed scopes are excluded because order_with replaces the date-added
// expression for them.
bool can_walk_date_index(const ItemQuery& query) {
    return query.sort == SortKey::DateAdded && !std::holds_alternative<scope::Random>(query.scope) &&
           !std::holds_alternative<scope::RecentlyUsed>(query.scope);
}

bool walks_sort_index(std::int64_t matches, std::int64_t rows, std::int64_t page_end) {
    // The walk reads about page_end * rows / matches rows, the sort every match. Matches bunched at
    // the far end of the order make the walk read every row: it is taken only where that costs at
    // most eight times the sort.
    if (matches <= 0 || rows <= 0)
        return false;
    // Doubles keep the products from overflowing. With 100,000 rows and a page ending at 100,
    // 20,000 matches pass both tests: 160,000 >= 100,000 and 4e8 >= 1e7. With 10,000 matches the
    // first fails, 80,000 against 100,000. With 20,000 matches and a page ending at 5,000 the
    // second fails, 4e8 against 5e8.
    const auto m = static_cast<double>(matches);
    const auto r = static_cast<double>(rows);
    return m * 8 >= r && m * m >= static_cast<double>(std::max<std::int64_t>(page_end, 1)) * r;
}

// `column` is written into the statement as it stands, so it has to be a fixed name from code. The
// value is bound, and folded first because it is compared with the output of vfold. The
// parentheses let the parts with AND or OR be joined to others.
SqlPart text_cond_sql(std::string_view column, const TextCond& cond) {
    switch (cond.op) {
    case TextOp::Contains:
        return {fmt::format("({0}<>'' AND instr(vfold({0}),?)>0)", column), {fold_vietnamese(cond.value)}};
    case TextOp::NotContains:
        return {fmt::format("({0}='' OR instr(vfold({0}),?)=0)", column), {fold_vietnamese(cond.value)}};
    case TextOp::IsEmpty:
        return {fmt::format("{}=''", column), {}};
    case TextOp::IsNotEmpty:
        return {fmt::format("{}<>''", column), {}};
    }
    return {"1", {}};
}

// An item can have many comments. Contains needs one that matches, and NotContains needs that none
// does, so an item without comments passes it.
SqlPart comment_cond_sql(const TextCond& cond) {
    switch (cond.op) {
    case TextOp::Contains:
        return {"i.id IN (SELECT item_id FROM comments WHERE instr(vfold(text),?)>0)",
                {fold_vietnamese(cond.value)}};
    case TextOp::NotContains:
        return {"i.id NOT IN (SELECT item_id FROM comments WHERE instr(vfold(text),?)>0)",
                {fold_vietnamese(cond.value)}};
    // Goes by whether a comment row exists, not by its text.
    case TextOp::IsEmpty:
        return {"NOT EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id)", {}};
    case TextOp::IsNotEmpty:
        return {"EXISTS (SELECT 1 FROM comments cm WHERE cm.item_id=i.id)", {}};
    }
    return {"1", {}};
}

// Both ends are inclusive, and a missing end adds nothing. A comparison with NULL is not true, so
// once either end is set, items without a value in that column drop out.
std::vector<SqlPart> range_sql(std::string_view column, const RangeI64& range) {
    std::vector<SqlPart> out;
    if (range.min)
        out.push_back({fmt::format("{}>=?", column), {*range.min}});
    if (range.max)
        out.push_back({fmt::format("{}<=?", column), {*range.max}});
    return out;
}

// Gives one LIKE per token, joined with AND. The tokens "ca" and "do" with Contains bind "%ca%"
// and "%do%". No tokens give empty SQL, which cannot be wrapped in parentheses, so add_search
// returns before this when it has none.
SqlPart like_all_tokens(std::span<const std::string> tokens, std::string_view column, LikePattern pattern) {
    SqlPart out;
    for (const auto& token : tokens) {
        if (!out.sql.empty())
            out.sql += " AND ";
        out.sql += fmt::format("vfold({}) LIKE ?", column);
        out.params.emplace_back(pattern == LikePattern::Contains ? fmt::format("%{}%", token)
                                                                 : fmt::format("{}%", token));
    }
    return out;
}

// Maps field names to full-text columns, each listed once in order of first mention. "name" covers
// the title as well. Names not listed here are passed over, among them "ext", "foldername" and
// "folderdesc", which add_search handles itself. The views point at string literals and so outlive
// the call.
std::vector<std::string_view> fts_columns(std::span<const std::string> fields) {
    std::vector<std::string_view> out;
    auto add = [&](std::string_view column) {
        if (std::find(out.begin(), out.end(), column) == out.end())
            out.push_back(column);
    };
    for (const auto& raw : fields) {
        const std::string key = field_key(raw);
        if (key == "url") {
            add("url_folded");
        } else if (key == "comment" || key == "comments") {
            add("comments_folded");
        } else if (key == "note") {
            add("note_folded");
        } else if (key == "tags") {
            add("tags_folded");
        } else if (key == "name") {
            add("name_folded");
            add("title_folded");
        }
    }
    return out;
}

// Returns the index after the last one bound, so a caller can go on with its own placeholders,
// such as LIMIT and OFFSET. Three values from index 1 give 4; no values give `first` back. The
// first failing bind ends the loop.
Result<int, CoreError> bind_values(Statement& st, std::span<const SqlValue> values, int first) {
    int index = first;
    for (const auto& v : values) {
        auto r = std::visit([&](const auto& x) { return st.bind(index, x); }, v);
        if (!r)
            return fail(std::move(r).error());
        ++index;
    }
    return index;
}

} // namespace kesta::core
