#pragma once
// The hand-off of a run's files to the library: item ids for the card-import view (imported
// when they are not items yet) and the burst groups as virtual folders.
#include "ingest/state.hpp"

#include "kesta/base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {
class CurrentLibrary;
class LibCtx;
} // namespace kesta::app

namespace kesta::app::ingest {

inline constexpr std::string_view kNoResultText = "Không còn kết quả lượt chép";

// The file to import when `path` names a regular file inside the first destination of the
// root's running run: the path resolved (links followed), checked against the resolved
// destination, so a link placed in the destination cannot bring in a file from elsewhere. A path
// with a ".." component, one that cannot be resolved, or no run: none.
std::optional<std::filesystem::path> in_running_dest(IngestState& state, const std::string& root,
                                                     const std::filesystem::path& path);

// The ids of the run's files in the library of `ctx`: all files of the root's last result (in
// path order) without `paths`; otherwise those of `paths`, in order, that the result holds or
// that lie in the running destination.
std::vector<std::int64_t> library_ids(IngestState& state, LibCtx& ctx, const std::string& root,
                                      const std::optional<std::vector<std::string>>& paths);

// "{i}" as at least two digits, "{time}" the local HH:MM:SS of `first_ms`, "{n}" the count.
std::string burst_child_name(std::string_view child, std::size_t i, std::int64_t first_ms, std::size_t n);

// One parent virtual folder for the show, one child per burst with its members. A failure ends it
// with the library's text and keeps what was made; "library-changed" when anything was made and
// the context is current. The result stays for a second call.
Result<std::uint64_t, std::string> group_bursts(const CurrentLibrary& library, IngestState& state,
                                                const std::shared_ptr<LibCtx>& ctx, const std::string& root,
                                                std::string_view parent, std::string_view child);

} // namespace kesta::app::ingest
