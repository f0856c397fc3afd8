/*
 * Turns the files of a card run into library items and virtual folders. Files come from the result
 * kept for a root or, while a run is still going, from its first destination once the path has
 * been checked on disk; the library's scan then gives their ids. Burst grouping reads the same
 * results and files those ids under new folders. Both copy what they need under the results lock
 * and release it before they call the library. Where both locks are needed, results is taken
 * before running.
 */
#include "ingest/handoff.hpp"

#include "library/state.hpp"
#include "road/feature.hpp"

#include "kesta/core/library/scan.hpp"
#include "kesta/core/library/vfolders.hpp"
#include "kesta/core/volume.hpp"
#include "kesta/ingest/local_time.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <system_error>

namespace kesta::app::ingest {

namespace {

// Compares whole components, so "a..b" passes and "a/../b" does not.
bool has_dotdot(const std::filesystem::path& p) {
    return std::any_of(p.begin(), p.end(), [](const auto& part) { return part == ".."; });
}

// Whole components, so "/d/shoot2" is not inside "/d/shoot".
bool starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix) {
    auto p = path.begin();
    for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
        // A trailing separator ends the prefix with an empty component, which has no counterpart
        // to match.
        if (q->empty())
            continue;
        // A path that runs out before the prefix is outside it; one equal to the prefix counts as
        // inside.
        if (p == path.end() || *p != *q)
            return false;
    }
    return true;
}

void replace_all(std::string& text, std::string_view token, std::string_view value) {
    // The search goes on behind the inserted value, so a show that itself contains "{show}" is put
    // in once and the loop still ends. The token must not be empty.
    for (std::size_t at = text.find(token); at != std::string::npos; at = text.find(token, at + value.size()))
        text.replace(at, token.size(), value);
}

} // namespace

std::optional<std::filesystem::path> in_running_dest(IngestState& state, const std::string& root,
                                                     const std::filesystem::path& path) {
    // The ".." rule holds for the path as the page sent it, whatever it resolves to.
    if (has_dotdot(path))
        return std::nullopt;
    // Held until the return, because `it` points into the map and its destinations are read after
    // the file checks.
    auto running = state.running.lock();
    auto it = running->find(root);
    if (it == running->end() || it->second.dests.empty())
        return std::nullopt;
    auto resolved = core::canonical_path(path);
    if (!resolved)
        return std::nullopt;
    std::error_code ec;
    // A failed query gives a status that is not a regular file, so a file that has just gone ends
    // as none and not as an exception.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(*resolved, ec)))
        return std::nullopt;
    // Both sides are resolved, otherwise a destination reached through a link would never match
    // the resolved file.
    auto dest = core::canonical_path(it->second.dests.front());
    if (!dest || !starts_with(*resolved, *dest))
        return std::nullopt;
    return *resolved;
}

std::vector<std::int64_t> library_ids(IngestState& state, LibCtx& ctx, const std::string& root,
                                      const std::optional<std::vector<std::string>>& paths) {
    std::vector<std::filesystem::path> candidates;
    {
        auto results = state.results.lock();
        auto it = results->find(root);
        if (!paths) {
            if (it != results->end())
                candidates.assign(it->second.files.begin(), it->second.files.end());
        } else {
            // results before running: in_running_dest takes the running lock inside.
            for (const auto& text : *paths) {
                const std::filesystem::path p = text;
                // A path the result holds is taken as sent, with no look at the disk. One that
                // fails both tests is dropped without an error, so there can be fewer candidates
                // than paths.
                if (it != results->end() && it->second.files.contains(p))
                    candidates.push_back(p);
                else if (auto inside = in_running_dest(state, root, p))
                    candidates.push_back(std::move(*inside));
            }
        }
    }
    return ctx.lib->scan().import_files(candidates);
}

std::string burst_child_name(std::string_view child, std::size_t i, std::int64_t first_ms, std::size_t n) {
    const auto t = ::kesta::ingest::local_time(first_ms);
    std::string name(child);
    // With i 3, n 12 and a first shot at 14:05:09, "{i} {time} ({n})" becomes "03 14:05:09 (12)".
    replace_all(name, "{i}", fmt::format("{:02}", i));
    replace_all(name, "{time}", fmt::format("{:02}:{:02}:{:02}", t.hour, t.minute, t.second));
    replace_all(name, "{n}", fmt::format("{}", n));
    return name;
}

Result<std::uint64_t, std::string> group_bursts(const CurrentLibrary& library, IngestState& state,
                                                const std::shared_ptr<LibCtx>& ctx, const std::string& root,
                                                std::string_view parent, std::string_view child) {
    std::string show;
    std::vector<std::vector<BurstMember>> groups;
    {
        auto results = state.results.lock();
        auto it = results->find(root);
        if (it == results->end())
            return fail(std::string(kNoResultText));
        show = it->second.show;
        groups = it->second.bursts;
    }
    // Leaves before the parent is created, so a run without bursts adds no empty folder.
    if (groups.empty())
        return std::uint64_t{0};
    auto& lib = *ctx->lib;
    std::string parent_name(parent);
    replace_all(parent_name, "{show}", show);
    auto top = lib.vfolders().create_vfolder(std::nullopt, parent_name);
    if (!top)
        return fail(top.error().text());
    Result<std::uint64_t, std::string> out = std::uint64_t{groups.size()};
    for (std::size_t i = 0; i < groups.size(); ++i) {
        const auto& g = groups[i];
        // Folders count from 1 and take the time of the burst's first member, so a burst must have
        // at least one.
        auto folder = lib.vfolders().create_vfolder(
            top->id, burst_child_name(child, i + 1, g.front().shot_ms, g.size()));
        if (!folder) {
            out = fail(folder.error().text());
            break;
        }
        std::vector<std::filesystem::path> files;
        for (const auto& m : g)
            files.emplace_back(m.path);
        const auto ids = lib.scan().import_files(files);
        if (auto added = lib.vfolders().change_vfolder_items(folder->id, ids, true); !added) {
            out = fail(added.error().text());
            break;
        }
    }
    if (out)
        library.changed_if_current(ctx);
    return out;
}

} // namespace kesta::app::ingest
