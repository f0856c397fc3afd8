#pragma once
// Installing, replacing and removing plug-ins. A package (a zip or a folder) is first staged: checked
// against the package limits and copied into its own folder under plugins/.staging, with nothing
// installed changed. A commit then swaps it into plugins/<id> under the registry lock and writes the
// state file before the old version is let go, so a failed commit leaves the installed one in place.
#include "kesta/base/result.hpp"
#include "kesta/plugins/error.hpp"
#include "kesta/plugins/records.hpp"
#include "kesta/plugins/registry.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kesta::plugin {

inline constexpr std::uint64_t kMaxPackageBytes = 52'428'800;
inline constexpr std::uint64_t kMaxPackageFiles = 2000;
inline constexpr std::uint64_t kMaxZipEntries = 4000;
inline constexpr std::size_t kMaxPackageDepth = 32;

// Files and bytes written for one package; the byte count saturates.
struct CopyCounters {
    std::uint64_t files = 0;
    std::uint64_t bytes = 0;
};

// Reads up to `size` bytes into `buf`: the count (0 at the end), or the reader's failure text.
using ReadFn = std::function<Result<std::size_t, std::string>(char* buf, std::size_t size)>;

// Copies the reader into `fd` through one 64 KiB buffer, checking the package byte limit before
// each chunk is written. The bytes copied for this file.
Result<std::uint64_t, PluginError> copy_limited(const ReadFn& read, int fd, CopyCounters& counters);
// Unpacks a zip package of `size` bytes into `staging`.
Result<void, PluginError> unpack_zip(const std::filesystem::path& package, std::uint64_t size,
                                     const std::filesystem::path& staging);
// Copies a package folder; `depth` is 0 for the package folder itself.
Result<void, PluginError> copy_tree(const std::filesystem::path& source, const std::filesystem::path& target,
                                    std::size_t depth, CopyCounters& counters);

struct ManifestRoot {
    std::filesystem::path root;
    PluginManifest manifest;
};
// The folder holding the manifest: the staging folder, or its only entry when that is a folder.
Result<ManifestRoot, PluginError> find_manifest_root(const std::filesystem::path& staging);

struct StageResult {
    std::string staging_id;
    PluginManifest manifest;
    // None for a new id, the installed version, or "" when the installed copy failed to load.
    std::optional<std::string> replaces_version;
};

Result<StageResult, PluginError> stage_install(PluginRegistry& registry,
                                               const std::filesystem::path& package);
Result<PluginListing, PluginError> commit_install(PluginRegistry& registry, std::string_view staging_id,
                                                  bool grant);
void cancel_install(PluginRegistry& registry, std::string_view staging_id);
Result<void, PluginError> uninstall(PluginRegistry& registry, std::string_view id);

namespace testing {
// Called inside a commit, with the registry lock held, once the new version is in place and before
// the state file is written.
void set_commit_hook(std::function<void()> hook);
} // namespace testing

} // namespace kesta::plugin
