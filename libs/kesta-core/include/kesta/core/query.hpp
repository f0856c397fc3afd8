#pragma once
// The query builder: an ItemQuery becomes WHERE conditions over `items i` with their bound values
// and an ORDER BY text; callers wrap them into their own statements. Values are always bound; the
// SQL text depends only on the query's shape, so statements of one shape share a cache entry.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/folder_locks.hpp"
#include "kesta/core/item_query.hpp"
#include "kesta/core/sqlite.hpp"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kesta::core {

// A bound value. Reals come only from fractional smart-rule numbers.
using SqlValue = std::variant<std::int64_t, double, std::string>;

// One condition with a value for each "?" in order of appearance.
struct SqlPart {
    std::string sql;
    std::vector<SqlValue> params;
    friend bool operator==(const SqlPart&, const SqlPart&) = default;
};

// Tag names of a query resolved to ids once, keyed by tag_key (tag_key.hpp).
using TagIds = std::map<std::string, std::vector<std::int64_t>, std::less<>>;
using TagKeys = std::set<std::string, std::less<>>;

// One scan of the tags table: the ids of the stored tags whose tag_key is one of `keys`. Several
// stored spellings of one identity all count.
Result<TagIds, CoreError> tag_ids_for_keys(Connection& conn, const TagKeys& keys);

// What prepare_query learns from the database for one query.
struct QueryPrep {
    std::optional<SqlPart> smart;         // the smartFolder scope's condition
    std::optional<std::string> color_ids; // JSON array of the ids passing the colour conditions
    bool any_locked = false;
    LockView locks = LockView::Flags;
    TagIds tag_ids; // every tag name of the scope and the filter, resolved
};

struct WhereContext {
    std::optional<std::string> color_ids;
    std::optional<SqlPart> smart;
    std::optional<Facet> skip_facet; // set only by the facet counts
    bool exclude_locked = false;
    LockView locks = LockView::Flags;
    TagIds tag_ids;

    // The context of a listing: everything taken over from the preparation, no facet skipped.
    static WhereContext from(const QueryPrep& prep);
};

struct WhereSql {
    std::vector<std::string> conditions;
    std::vector<SqlValue> values; // for all conditions, in their order

    // The conditions joined with " AND ".
    std::string joined() const;
};

// Reads the lock state, compiles a smart folder's rules, resolves tag names and runs the colour
// pre-pass, all on `conn`.
Result<QueryPrep, CoreError> prepare_query(Connection& conn, const ItemQuery& query,
                                           LockView locks = LockView::Flags);
WhereSql where_conditions(const ItemQuery& query, const WhereContext& ctx);
// The text that follows "ORDER BY"; the item id breaks every tie in the same direction. Without
// a filter, each key but random is the expression of a stored index (schema.cpp), so a first page
// reads the index instead of sorting the library.
std::string order_by_sql(const ItemQuery& query);
// Whether a page ending at `page_end` of a filtered query that keeps `matches` of `rows` items is
// cheaper read by walking the sort index, skipping what the filter refuses, than by the filter's own
// index and a sort of every match.
bool walks_sort_index(std::int64_t matches, std::int64_t rows, std::int64_t page_end);
// Whether the query's page can be read by walking the date index under its filter: newest or
// oldest first by the time added, in a scope ordered by it.
bool can_walk_date_index(const ItemQuery& query);
// The statement of a page of a listing: `where` and the query's order, then LIMIT ? OFFSET ?. With
// `walk` (for a query that can), the date index is walked whatever the filter, in the same order.
std::string item_page_sql(const ItemQuery& query, const WhereSql& where, bool walk = false);
Result<std::int64_t, CoreError> count_matching(Connection& conn, const ItemQuery& query,
                                               LockView locks = LockView::Flags);

// A read of counts on a reader connection, and a way to run one on another reader connection of
// the same library (for work split across the data-parallel pool).
using CountRead = std::function<Result<std::vector<std::int64_t>, CoreError>(Connection&)>;
using OtherReader = std::function<Result<std::vector<std::int64_t>, CoreError>(const CountRead&)>;

// The id ranges a pass over the items is split into, each counted on another reader; none, for one
// pass on the caller's connection, when no other reader is offered, the pool has one worker or the
// library is small.
Result<std::vector<std::pair<std::int64_t, std::int64_t>>, CoreError>
split_id_ranges(Connection& conn, const OtherReader* others);

// The `columns` counts of `sql`, a "SELECT <counts> FROM items i WHERE <conditions>" whose values
// are `values` in order. Given other readers and a large library, the items are split into id
// ranges counted side by side and the counts summed: every item is still counted once.
Result<std::vector<std::int64_t>, CoreError> run_counts(Connection& conn, const OtherReader* others,
                                                        const std::string& sql,
                                                        std::span<const SqlValue> values,
                                                        std::size_t columns);

// count_matching of the smartFolder scope of each id, answered in order, from one pass over the
// items per batch of folders instead of one per folder.
std::vector<Result<std::int64_t, CoreError>> count_smart_folders(Connection& conn,
                                                                 std::span<const std::int64_t> ids,
                                                                 LockView locks = LockView::Flags,
                                                                 const OtherReader* others = nullptr);

// Binds `values` to the parameters from `first` on; answers the next free index.
Result<int, CoreError> bind_values(Statement& st, std::span<const SqlValue> values, int first = 1);

// The small condition builders the filter and the smart rules share.

// note and url (never NULL): contains, notContains, isEmpty, isNotEmpty over the folded text.
SqlPart text_cond_sql(std::string_view column, const TextCond& cond);
// The texts of an item's comments, of every source.
SqlPart comment_cond_sql(const TextCond& cond);
// "{col}>=?" and "{col}<=?" for the present bounds; nothing for an open range.
std::vector<SqlPart> range_sql(std::string_view column, const RangeI64& range);

enum class LikePattern { Contains, Prefix };
// "vfold({col}) LIKE ?" per token joined with " AND ", with "%t%" or "t%". Tokens are letters and
// digits only, so they hold no LIKE wildcard.
SqlPart like_all_tokens(std::span<const std::string> tokens, std::string_view column, LikePattern pattern);

// The full-text columns that searchFields name, each once, in first-reached order.
std::vector<std::string_view> fts_columns(std::span<const std::string> fields);

} // namespace kesta::core
