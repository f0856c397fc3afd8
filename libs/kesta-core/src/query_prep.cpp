/*
 * Prepares what an item query's WHERE clause needs and counts the items that match. prepare_query
 * turns a smart folder's rules into SQL, tag names into ids and colour filters into a list of item
 * ids; WhereContext::from then hands these to where_conditions. count_matching does this for one
 * query. count_smart_folders judges many folders in one pass and falls back to count_matching for
 * those the pass leaves open. run_counts splits a counting statement over id ranges and adds up
 * the partial counts.
 */
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/colors.hpp"
#include "kesta/core/query.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/smart_compile.hpp"
#include "kesta/core/tag_key.hpp"
#include "smart_eval.hpp"

#include <fmt/core.h>

#include <set>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

namespace kesta::core {

namespace {

// What a smartFolder scope holds: nothing for a group, everything for empty rules, else its tree.
struct StoredRules {
    enum class Kind { Nothing, Everything, Tree } kind = Kind::Nothing;
    SmartNode tree;
};

// An id without a row is an error, unlike a group, which is a valid folder that matches nothing.
// The group flag is looked at before the rules, so rules stored on a group have no effect.
Result<StoredRules, CoreError> stored_smart_rules(Connection& conn, std::int64_t id) {
    KESTA_TRY(st, conn.prepare_cached("SELECT is_group, rules_json FROM smart_folders WHERE id=?"));
    KESTA_CHECK(st.bind(1, id));
    KESTA_TRY(row, st.step());
    if (!row)
        return fail(CoreError::not_found(fmt::format("smart folder {}", id)));
    KESTA_TRY(is_group, st.get_i64(0));
    KESTA_TRY(rules, st.get_opt_text(1));
    // Ends the read here, so that the cached statement does not stay active while the rules are
    // parsed.
    st.reset();
    if (is_group != 0)
        return StoredRules{};
    if (!rules || utf8::trim(*rules).empty())
        return StoredRules{StoredRules::Kind::Everything, SmartNode{SmartGroup{}}};
    auto tree = parse_smart_rules(*rules);
    if (!tree)
        return fail(CoreError::invalid_argument(
            fmt::format("smart folder {}: broken rules: {}", id, tree.error().message)));
    return StoredRules{StoredRules::Kind::Tree, std::move(*tree)};
}

CoreError smart_rules_error(std::int64_t id, const CoreError& e) {
    return CoreError::invalid_argument(fmt::format("smart folder {}: {}", id, e.text()));
}

// The condition of a smartFolder scope.
Result<SqlPart, CoreError> smart_folder_sql(Connection& conn, std::int64_t id) {
    KESTA_TRY(stored, stored_smart_rules(conn, id));
    // A constant condition stands in for the tree, so callers can join it with AND like any other:
    // "0" matches no item and "1" matches every one.
    if (stored.kind == StoredRules::Kind::Nothing)
        return SqlPart{"0", {}};
    if (stored.kind == StoredRules::Kind::Everything)
        return SqlPart{"1", {}};
    RuleContext ctx;
    ctx.conn = &conn;
    auto sql = node_sql(ctx, stored.tree, 1);
    if (!sql)
        return fail(smart_rules_error(id, sql.error()));
    // The placeholders in the SQL and the values in `ctx` belong together, so both move out as one
    // part.
    return SqlPart{std::move(*sql), std::move(ctx.values)};
}

// The tag names a query mentions, by identity.
TagKeys tag_names(const ItemQuery& query) {
    TagKeys keys;
    if (const auto* tag = std::get_if<scope::Tag>(&query.scope))
        keys.insert(tag_key(tag->name));
    for (const auto* list : {&query.filter.tags, &query.filter.exclude_tags})
        for (const auto& name : *list)
            if (auto key = tag_key(name); !key.empty())
                keys.insert(std::move(key));
    return keys;
}

// One read of the tags table: the ids of every tag whose identity the query names.
Result<TagIds, CoreError> resolve_tags(Connection& conn, const ItemQuery& query) {
    const auto wanted = tag_names(query);
    if (wanted.empty())
        return TagIds{};
    return tag_ids_for_keys(conn, wanted);
}

// The ids of the items that pass the filter's colour conditions, in row order.
Result<std::string, CoreError> color_prepass(Connection& conn, const ItemQuery& query,
                                             const QueryPrep& prep) {
    WhereContext ctx = WhereContext::from(prep);
    // With no id list in the context, where_conditions asks just for rows that have some colour
    // data. That narrows the rows read here; the real colour test is row_colors_match below.
    ctx.color_ids.reset();
    const WhereSql where = where_conditions(query, ctx);
    std::vector<LabCond> conds;
    conds.reserve(query.filter.colors.size());
    for (const auto& c : query.filter.colors)
        conds.push_back(lab_cond(c));

    // The two colour columns are read by position: the 1 and 2 passed to row_colors_match are
    // palette_json and primary_rgb in this SELECT.
    KESTA_TRY(st, conn.prepare_cached("SELECT i.id, i.palette_json, i.primary_rgb FROM items i WHERE " +
                                      where.joined()));
    KESTA_CHECK(bind_values(st, where.values));
    std::vector<std::int64_t> ids;
    for (;;) {
        KESTA_TRY(row, st.step());
        if (!row)
            break;
        KESTA_TRY(id, st.get_i64(0));
        if (row_colors_match(conds, st, 1, 2))
            ids.push_back(id);
    }
    return ids_json(ids);
}

} // namespace

// Reads the whole tags table, because a name's identity is computed by tag_key here and not by
// SQL. Several tags can share one identity, so a key maps to a list of ids; a key that no tag has
// gets no entry.
Result<TagIds, CoreError> tag_ids_for_keys(Connection& conn, const TagKeys& keys) {
    TagIds out;
    KESTA_TRY(st, conn.prepare_cached("SELECT id, name FROM tags"));
    for (;;) {
        KESTA_TRY(row, st.step());
        if (!row)
            break;
        KESTA_TRY(id, st.get_i64(0));
        KESTA_TRY(name, st.get_bytes(1));
        if (auto key = tag_key(name); keys.contains(key))
            out[std::move(key)].push_back(id);
    }
    return out;
}

// The order matters: color_prepass builds a complete WHERE clause from `prep`, so the locks, the
// smart folder's condition and the tag ids have to be in place before it runs. Any failing step
// fails the whole preparation.
Result<QueryPrep, CoreError> prepare_query(Connection& conn, const ItemQuery& query, LockView locks) {
    QueryPrep prep;
    prep.locks = locks;
    KESTA_TRY(any_locked, any_vfolder_locked(conn, locks));
    prep.any_locked = any_locked;
    if (const auto* smart = std::get_if<scope::SmartFolder>(&query.scope)) {
        KESTA_TRY(part, smart_folder_sql(conn, smart->id));
        prep.smart = std::move(part);
    }
    KESTA_TRY(tags, resolve_tags(conn, query));
    prep.tag_ids = std::move(tags);
    if (!query.filter.colors.empty()) {
        KESTA_TRY(ids, color_prepass(conn, query, prep));
        prep.color_ids = std::move(ids);
    }
    return prep;
}

Result<std::int64_t, CoreError> count_matching(Connection& conn, const ItemQuery& query, LockView locks) {
    KESTA_TRY(prep, prepare_query(conn, query, locks));
    const WhereSql where = where_conditions(query, WhereContext::from(prep));
    // The statement has no join, so a condition from where_conditions may refer to `i` and to
    // tables inside its own subqueries, but to no other alias.
    KESTA_TRY(st, conn.prepare_cached("SELECT COUNT(*) FROM items i WHERE " + where.joined()));
    KESTA_CHECK(bind_values(st, where.values));
    KESTA_TRY(row, st.step());
    if (!row)
        return fail(CoreError::sqlite("query returned no rows"));
    return st.get_i64(0);
}

// Cuts the span of item ids into ranges that touch but do not overlap. An empty result is no
// error: it tells run_counts to count everything on the one connection.
Result<std::vector<std::pair<std::int64_t, std::int64_t>>, CoreError>
split_id_ranges(Connection& conn, const OtherReader* others) {
    std::vector<std::pair<std::int64_t, std::int64_t>> ranges;
    const int workers = tbb::this_task_arena::max_concurrency();
    if (!others || workers < 2)
        return ranges;
    // Each end on its own: SQLite reads one end of the table for a lone MIN or MAX, but scans
    // every row for the two together.
    KESTA_TRY(ends, conn.prepare_cached("SELECT (SELECT MIN(id) FROM items), (SELECT MAX(id) FROM items)"));
    KESTA_TRY(row, ends.step());
    // In an empty table MIN gives NULL, and there is nothing to split.
    if (!row || ends.is_null(0))
        return ranges;
    KESTA_TRY(low, ends.get_i64(0));
    KESTA_TRY(high, ends.get_i64(1));
    ends.reset();
    // Small libraries are not worth the extra connections.
    constexpr std::int64_t kSplitFrom = 40'000;
    if (high - low < kSplitFrom)
        return ranges;
    // Each part spans at least about 10,000 ids. With ids 1 to 100,001 and 8 workers the span
    // allows 10 parts, so 8 are used; the step is 100,000 / 8 + 1 = 12,501, giving 1 to 12,501,
    // then 12,502 to 25,002, and a last range from 87,508 that ends at `high`. Ranges are equal in
    // ids, not in rows, since deleted ids leave gaps.
    const std::int64_t parts = std::min<std::int64_t>(workers, (high - low) / (kSplitFrom / 4));
    const std::int64_t step = (high - low) / parts + 1;
    for (std::int64_t p = 0; p < parts; ++p) {
        const std::int64_t from = low + p * step;
        ranges.emplace_back(from, p + 1 == parts ? high : from + step - 1);
    }
    return ranges;
}

// `sql` must return one row of `columns` counts that can be added across ranges. It must also end
// inside a WHERE clause on `i`, because the range is appended as text; an OR there needs
// parentheses, or the range would bind to its last branch alone.
Result<std::vector<std::int64_t>, CoreError> run_counts(Connection& conn, const OtherReader* others,
                                                        const std::string& sql,
                                                        std::span<const SqlValue> values,
                                                        std::size_t columns) {
    const auto counts_in = [&](Connection& c, std::optional<std::pair<std::int64_t, std::int64_t>> range)
        -> Result<std::vector<std::int64_t>, CoreError> {
        KESTA_TRY(st, c.prepare(range ? sql + " AND i.id BETWEEN ? AND ?" : sql));
        KESTA_TRY(next, bind_values(st, values));
        if (range) {
            KESTA_CHECK(st.bind(next, range->first));
            KESTA_CHECK(st.bind(next + 1, range->second));
        }
        KESTA_TRY(row, st.step());
        if (!row)
            return fail(CoreError::sqlite("query returned no rows"));
        std::vector<std::int64_t> counts;
        for (std::size_t k = 0; k < columns; ++k) {
            KESTA_TRY(n, st.get_i64(static_cast<int>(k)));
            counts.push_back(n);
        }
        return counts;
    };
    KESTA_TRY(ranges, split_id_ranges(conn, others));
    if (ranges.empty())
        return counts_in(conn, std::nullopt);
    std::vector<Result<std::vector<std::int64_t>, CoreError>> results(ranges.size(),
                                                                      fail(CoreError::sqlite("not counted")));
    // Each task writes its own slot in `results`, so no lock is needed, and each runs on the
    // connection that `others` passes to it.
    tbb::parallel_for(std::size_t{0}, ranges.size(), [&](std::size_t p) {
        results[p] = (*others)([&](Connection& c) { return counts_in(c, ranges[p]); });
    });
    std::vector<std::int64_t> total(columns, 0);
    // Results are read in range order, so the error returned is that of the lowest failing range.
    // One failure discards the whole total, since a partial count would look like a real one.
    for (auto& r : results) {
        if (!r)
            return fail(std::move(r).error());
        for (std::size_t k = 0; k < columns; ++k)
            total[k] += (*r)[k];
    }
    return total;
}

// The result keeps the order of `ids`, one entry for each, and a folder's error stays in its own
// entry.
std::vector<Result<std::int64_t, CoreError>> count_smart_folders(Connection& conn,
                                                                 std::span<const std::int64_t> ids,
                                                                 LockView locks, const OtherReader* others) {
    std::vector<Result<std::int64_t, CoreError>> out;
    out.reserve(ids.size());
    // Every folder's tree judged in memory in one pass over the items; the folders that form
    // declines are counted by their own SQL query.
    std::vector<SmartNode> trees;
    // For each folder, the index of its tree in `trees`; -1 marks a folder already settled in the
    // first loop, by an error or by the 0 of a group.
    std::vector<std::size_t> tree_of(ids.size(), static_cast<std::size_t>(-1));
    TagKeys keys;
    for (std::size_t k = 0; k < ids.size(); ++k) {
        auto stored = stored_smart_rules(conn, ids[k]);
        if (!stored) {
            out.push_back(fail(std::move(stored).error()));
            continue;
        }
        out.push_back(std::int64_t{0});
        if (stored->kind == StoredRules::Kind::Nothing)
            continue;
        // Checked before the shared pass, so that a folder with invalid rules gets its own error
        // here and does not make the compile step fail for all the others.
        if (auto valid = validate_smart_rules(stored->tree); !valid) {
            out.back() = fail(smart_rules_error(ids[k], valid.error()));
            continue;
        }
        // Keys of all trees are gathered first, so one read of the tags table serves the whole
        // pass.
        for (auto& key : rule_tag_keys(stored->tree))
            keys.insert(std::move(key));
        tree_of[k] = trees.size();
        trees.push_back(std::move(stored->tree));
    }
    // Any read that fails here leaves every folder to its own query, which fails alone or not.
    const auto pass = [&]() -> Result<std::vector<std::optional<std::int64_t>>, CoreError> {
        TagIds tags;
        if (!keys.empty()) {
            KESTA_TRY(found, tag_ids_for_keys(conn, keys));
            tags = std::move(found);
        }
        RowColumns columns;
        std::vector<RuleProgram> programs;
        programs.reserve(trees.size());
        for (const auto& tree : trees) {
            // All programs are compiled against one `columns`, which count_pass then receives, so
            // compiling has to finish before the pass begins.
            KESTA_TRY(program, RuleProgram::compile(conn, tree, tags, columns));
            programs.push_back(std::move(program));
        }
        KESTA_TRY(counted, count_pass(conn, others, programs, columns, locks));
        // An empty entry means that the pass declined the tree, which differs from a count of 0.
        std::vector<std::optional<std::int64_t>> counts(trees.size());
        for (std::size_t t = 0; t < trees.size(); ++t)
            if (!counted.declined[t])
                counts[t] = counted.counts[t];
        return counts;
    }();
    for (std::size_t k = 0; k < ids.size(); ++k) {
        if (tree_of[k] == static_cast<std::size_t>(-1))
            continue;
        if (pass && (*pass)[tree_of[k]]) {
            out[k] = *(*pass)[tree_of[k]];
            continue;
        }
        // Reached when the pass failed as a whole or declined this tree. The folder is then
        // counted as an ordinary query with its id as the scope, which reads its rules again.
        ItemQuery query;
        query.scope = scope::SmartFolder{ids[k]};
        out[k] = count_matching(conn, query, locks);
    }
    return out;
}

} // namespace kesta::core
