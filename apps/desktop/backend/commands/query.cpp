// The read-only item commands. Each reads its arguments, holds page sizes within bounds, runs one
// library read on the context the call started with, and answers. None takes `lib`: a query is
// answered from whatever library is current when it starts. Rows handed to the interface are
// remembered in the context so the picture requests that follow find their files without a read.
#include "commands/query.hpp"

#include "commands/family.hpp"
#include "commands/hand_args.hpp"
#include "commands/item_info.hpp"
#include "commands/shown_counts.hpp"
#include "road/binder.hpp"
#include "road/contract.hpp"
#include "road/frame.hpp"

#include "kesta/core/item_query.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/listing.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/wire/command_records.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace kesta::app {

namespace {

using cmd::LibArgs;
using cmd::no_after;
using cmd::run_library_job;
using cmd::take_lib_args;

// count_items: one source folder, or every one.
struct CountItemsArgs {
    std::optional<std::int64_t> folder_id;
    static constexpr auto keys() { return StaticList{cmd::key("folderId", &CountItemsArgs::folder_id)}; }
};

// The items under closed locks count nowhere, as in count_query.
void cmd_count_items(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    CountItemsArgs rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    run_library_job(
        call, a, [&](LibCtx& ctx) { return cmd::shown_item_count(*ctx.lib, rec.folder_id); }, no_after);
}

std::int64_t clamp_offset(std::int64_t offset) {
    return std::max<std::int64_t>(offset, 0);
}

std::int64_t clamp_limit(std::int64_t limit) {
    return std::clamp<std::int64_t>(limit, 1, kMaxPage);
}

// The listing's own sort names; anything it does not know lists by name.
core::SortKey list_sort(std::string_view sort) {
    if (sort == "size")
        return core::SortKey::Size;
    if (sort == "rating")
        return core::SortKey::Rating;
    if (sort == "dateAdded")
        return core::SortKey::DateAdded;
    if (sort == "extension")
        return core::SortKey::Extension;
    if (sort == "dimensions")
        return core::SortKey::Dimensions;
    if (sort == "dateModified")
        return core::SortKey::DateModified;
    return core::SortKey::Name;
}

void cmd_query_items(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::QueryPage rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto& [query, offset, limit] = rec;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) {
            auto rows = ctx.lib->listing().query_items(query, clamp_offset(offset), clamp_limit(limit));
            if (rows)
                ctx.remember(*rows);
            return rows;
        },
        no_after);
}

void cmd_list_items(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::FolderPage rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto& [folder_id, sort, asc, offset, limit] = rec;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) -> Result<std::vector<core::Item>, core::CoreError> {
            auto rows = ctx.lib->items().items(folder_id, list_sort(sort), asc, clamp_offset(offset),
                                               clamp_limit(limit));
            if (!rows)
                return rows;
            // The listing itself knows nothing of folder locks: the page is cut afterwards, so it
            // may come back shorter than the limit with more pages still to come.
            std::vector<std::int64_t> ids;
            ids.reserve(rows->size());
            for (const auto& row : *rows)
                ids.push_back(row.id);
            auto open = ctx.lib->locks().without_locked(ids);
            if (!open)
                return fail(std::move(open).error());
            const std::unordered_set<std::int64_t> keep(open->begin(), open->end());
            std::erase_if(*rows, [&](const core::Item& row) { return !keep.contains(row.id); });
            ctx.remember(*rows);
            return rows;
        },
        no_after);
}

void cmd_search_items(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::SearchText rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto& [text, limit] = rec;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) -> Result<std::vector<core::Item>, core::CoreError> {
            // Punctuation alone asks for nothing; no query runs.
            if (core::search_tokens(text).empty())
                return std::vector<core::Item>{};
            // The text goes in as the filter's search words, which the query builder turns into
            // quoted prefix terms: quotes, operators and column names in it are plain words.
            core::ItemQuery query;
            query.scope = core::scope::All{};
            query.filter.search = text;
            query.sort = core::SortKey::DateAdded;
            query.asc = false;
            auto rows = ctx.lib->listing().query_items(query, 0, clamp_limit(limit));
            if (rows)
                ctx.remember(*rows);
            return rows;
        },
        no_after);
}

// The capture time of the item's file through the per-item step get_meta uses; nothing when the
// item is hidden or unknown, or its file cannot be read or states none. A damaged file costs its
// own answer through the decoders' error, never the whole list; anything thrown (an allocation
// that failed) is no statement about the file and fails the call.
std::optional<std::string> capture_time(const LibCtx& ctx, std::int64_t id) {
    auto meta = item_file_meta(ctx, id);
    return meta ? std::move(meta->taken_at) : std::nullopt;
}

void cmd_taken_dates(const LibraryContext& c, CommandCall& call) {
    LibArgs a;
    cmd::args::Ids rec;
    if (!take_lib_args(call, c.library, a) || !cmd::take_record(call, rec))
        return;
    const auto& ids = rec.ids;
    run_library_job(
        call, a,
        [&](LibCtx& ctx) -> Result<std::vector<std::optional<std::string>>, Failure> {
            std::vector<std::optional<std::string>> out;
            out.reserve(ids.size());
            for (auto id : ids) {
                // One file read per id: a long list gives way to the exit.
                if (call.stop.stop_requested())
                    return fail(Failure::of(RefusalCode::cancelled));
                out.push_back(capture_time(ctx, id));
            }
            return out;
        },
        no_after);
}

} // namespace

Result<void, std::string> register_query_commands(CommandRouter& router, LibraryContextPtr c) {
    // count_query, query_ids, filter_counts and dir_tree are rows of the binder.
    return cmd::declare_with_rows(
        router, Owner::Items, cmd::RowGroup::Query, c->library,
        {
            command<CountItemsArgs, std::int64_t>("count_items", with_context(c, cmd_count_items)),
            command<cmd::args::QueryPage, std::vector<core::Item>>("query_items",
                                                                   with_context(c, cmd_query_items)),
            command<cmd::args::Ids, std::vector<std::optional<std::string>>,
                    refusals<RefusalCode::cancelled>>("taken_dates", with_context(c, cmd_taken_dates)),
            command<cmd::args::FolderPage, std::vector<core::Item>>("list_items",
                                                                    with_context(c, cmd_list_items)),
            command<cmd::args::SearchText, std::vector<core::Item>>("search_items",
                                                                    with_context(c, cmd_search_items)),
        });
}

} // namespace kesta::app
