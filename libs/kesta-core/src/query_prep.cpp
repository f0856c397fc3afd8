#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/colors.hpp"
#include "kesta/core/query.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/smart_compile.hpp"
#include "kesta/core/tag_key.hpp"

#include <fmt/core.h>

#include <set>

#include <oneapi/tbb/parallel_for.h>
#include <oneapi/tbb/task_arena.h>

namespace kesta::core {

namespace {

// The condition of a smartFolder scope: nothing for a group, everything for empty rules.
Result<SqlPart, CoreError> smart_folder_sql(Connection& conn, std::int64_t id) {
    KESTA_TRY(st, conn.prepare_cached("SELECT is_group, rules_json FROM smart_folders WHERE id=?"));
    KESTA_CHECK(st.bind(1, id));
    KESTA_TRY(row, st.step());
    if (!row)
        return fail(CoreError::not_found(fmt::format("smart folder {}", id)));
    KESTA_TRY(is_group, st.get_i64(0));
    KESTA_TRY(rules, st.get_opt_text(1));
    st.reset();
    if (is_group != 0)
        return SqlPart{"0", {}};
    if (!rules || utf8::trim(*rules).empty())
        return SqlPart{"1", {}};
    auto tree = parse_smart_rules(*rules);
    if (!tree)
        return fail(CoreError::invalid_argument(
            fmt::format("smart folder {}: broken rules: {}", id, tree.error().message)));
    RuleContext ctx;
    ctx.conn = &conn;
    auto sql = node_sql(ctx, *tree, 1);
    if (!sql)
        return fail(CoreError::invalid_argument(fmt::format("smart folder {}: {}", id, sql.error().text())));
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
    ctx.color_ids.reset();
    const WhereSql where = where_conditions(query, ctx);
    std::vector<LabCond> conds;
    conds.reserve(query.filter.colors.size());
    for (const auto& c : query.filter.colors)
        conds.push_back(lab_cond(c));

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
    KESTA_TRY(st, conn.prepare_cached("SELECT COUNT(*) FROM items i WHERE " + where.joined()));
    KESTA_CHECK(bind_values(st, where.values));
    KESTA_TRY(row, st.step());
    if (!row)
        return fail(CoreError::sqlite("query returned no rows"));
    return st.get_i64(0);
}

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
    const int workers = tbb::this_task_arena::max_concurrency();
    if (!others || workers < 2)
        return counts_in(conn, std::nullopt);
    KESTA_TRY(ends, conn.prepare_cached("SELECT MIN(id), MAX(id) FROM items"));
    KESTA_TRY(row, ends.step());
    if (!row || ends.is_null(0))
        return counts_in(conn, std::nullopt);
    KESTA_TRY(low, ends.get_i64(0));
    KESTA_TRY(high, ends.get_i64(1));
    ends.reset();
    // Small libraries are not worth the extra connections.
    constexpr std::int64_t kSplitFrom = 40'000;
    if (high - low < kSplitFrom)
        return counts_in(conn, std::nullopt);
    const std::int64_t parts = std::min<std::int64_t>(workers, (high - low) / (kSplitFrom / 4));
    const std::int64_t step = (high - low) / parts + 1;
    std::vector<Result<std::vector<std::int64_t>, CoreError>> results(static_cast<std::size_t>(parts),
                                                                      fail(CoreError::sqlite("not counted")));
    tbb::parallel_for(std::int64_t{0}, parts, [&](std::int64_t p) {
        const std::int64_t from = low + p * step;
        const std::int64_t to = p + 1 == parts ? high : from + step - 1;
        results[static_cast<std::size_t>(p)] =
            (*others)([&](Connection& c) { return counts_in(c, std::pair{from, to}); });
    });
    std::vector<std::int64_t> total(columns, 0);
    for (auto& r : results) {
        if (!r)
            return fail(std::move(r).error());
        for (std::size_t k = 0; k < columns; ++k)
            total[k] += (*r)[k];
    }
    return total;
}

std::vector<Result<std::int64_t, CoreError>> count_smart_folders(Connection& conn,
                                                                 std::span<const std::int64_t> ids,
                                                                 LockView locks, const OtherReader* others) {
    std::vector<Result<std::int64_t, CoreError>> out;
    out.reserve(ids.size());
    auto any_locked = any_vfolder_locked(conn, locks);
    if (!any_locked) {
        for (std::size_t i = 0; i < ids.size(); ++i)
            out.push_back(fail(any_locked.error()));
        return out;
    }
    // The conditions every smartFolder scope starts with; its own part becomes a filtered count.
    WhereContext ctx;
    ctx.exclude_locked = *any_locked;
    ctx.locks = locks;
    ctx.smart = SqlPart{"1", {}};
    ItemQuery shape;
    shape.scope = scope::SmartFolder{0};
    const WhereSql base = where_conditions(shape, ctx);

    std::vector<std::optional<SqlPart>> parts;
    parts.reserve(ids.size());
    for (const std::int64_t id : ids) {
        auto part = smart_folder_sql(conn, id);
        if (part) {
            parts.emplace_back(std::move(*part));
            out.push_back(std::int64_t{0});
        } else {
            parts.emplace_back();
            out.push_back(fail(std::move(part).error()));
        }
    }

    // Batches stay well inside SQLite's limits on result columns and bound values.
    constexpr std::size_t kBatchFolders = 64;
    constexpr std::size_t kBatchValues = 16000;
    std::size_t next = 0;
    while (next < ids.size()) {
        std::vector<std::size_t> batch;
        std::size_t values = base.values.size();
        for (; next < ids.size() && batch.size() < kBatchFolders; ++next) {
            if (!parts[next])
                continue;
            if (!batch.empty() && values + parts[next]->params.size() > kBatchValues)
                break;
            values += parts[next]->params.size();
            batch.push_back(next);
        }
        if (batch.empty())
            continue;
        std::string sql = "SELECT ";
        for (std::size_t k = 0; k < batch.size(); ++k)
            sql += fmt::format("{}COUNT(*) FILTER (WHERE ({}))", k ? ", " : "", parts[batch[k]]->sql);
        sql += " FROM items i WHERE " + base.joined();
        std::vector<SqlValue> bound;
        for (std::size_t k : batch)
            bound.insert(bound.end(), parts[k]->params.begin(), parts[k]->params.end());
        bound.insert(bound.end(), base.values.begin(), base.values.end());
        auto counted = run_counts(conn, others, sql, bound, batch.size());
        if (counted) {
            for (std::size_t k = 0; k < batch.size(); ++k)
                out[batch[k]] = (*counted)[k];
            continue;
        }
        // A condition that fails at run time takes only its own folder's count with it.
        for (std::size_t k : batch) {
            ItemQuery query;
            query.scope = scope::SmartFolder{ids[k]};
            out[k] = count_matching(conn, query, locks);
        }
    }
    return out;
}

} // namespace kesta::core
