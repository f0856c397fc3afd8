/*
 * Brings a staged package into the plugins folder, drops one, or removes an installed plug-in. A
 * commit takes the staged record out of the registry, reads its manifest again, swaps the folder
 * into place and writes the state file; memory changes last, and a failed write swaps the folders
 * back. The registry lock is held throughout, disk work included, so other threads holding that
 * lock never see a half-done change.
 */
#include "kesta/base/debug_text.hpp"
#include "kesta/plugins/install.hpp"
#include "kesta/plugins/manifest.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <system_error>

namespace kesta::plugin {

namespace fs = std::filesystem;

namespace {

// Runs between the folder swap and the state write, with the registry lock held: a hook that calls
// a locking registry member would deadlock.
std::function<void()>& commit_hook() {
    static std::function<void()> hook;
    return hook;
}

PluginError os_error(int err) {
    return PluginError::from(std::error_code(err, std::generic_category()));
}

// lstat looks at the entry itself, so a link whose target is gone still counts as existing.
bool exists_nofollow(const fs::path& p) {
    struct stat st{};
    return ::lstat(p.c_str(), &st) == 0;
}

// A folder recursively, anything else (a link included) singly.
std::error_code remove_entry(const fs::path& p) {
    std::error_code ec;
    fs::file_status st = fs::symlink_status(p, ec);
    if (ec)
        return ec == std::errc::no_such_file_or_directory ? std::error_code() : ec;
    if (st.type() == fs::file_type::directory)
        fs::remove_all(p, ec);
    else
        fs::remove(p, ec);
    return ec;
}

// A clock set before 1970 gives 0 instead of a negative time.
std::int64_t now_ms() {
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return ms < 0 ? 0 : ms;
}

// The state after a commit; an update keeps pinned and installed_at_ms. If a grant for 1.0 also
// covers what 1.1 asks for, only granted_for_version moves to 1.1 and enabled stays as it was,
// whatever `grant` says. If 1.1 asks for more, `grant` decides: true grants the new manifest and
// enables, false disables and leaves the old grants recorded.
PluginState next_state(const std::optional<PluginState>& stored, const PluginManifest& manifest, bool grant) {
    if (!stored) {
        PluginState s;
        s.installed_at_ms = now_ms();
        if (grant) {
            grant_manifest(s, manifest);
            s.enabled = true;
        }
        return s;
    }
    PluginState s = *stored;
    // An empty grant covers a manifest that asks for nothing, so the version check is what tells
    // "approved" from "never approved".
    if (!s.granted_for_version.empty() && grants_cover(s, manifest)) {
        s.granted_for_version = manifest.version;
    } else if (grant) {
        grant_manifest(s, manifest);
        s.enabled = true;
    } else {
        s.enabled = false;
    }
    return s;
}

// How the new version went into place, so that it can be taken back out.
enum class Swap { Fresh, Exchanged, Aside };

Result<Swap, PluginError> swap_in(const fs::path& root, const fs::path& target, const fs::path& aside) {
    if (!exists_nofollow(target)) {
        if (std::rename(root.c_str(), target.c_str()) != 0)
            return fail(os_error(errno));
        return Swap::Fresh;
    }
    // One step where the file system allows it: the old version then lies where the root was.
    if (::renameat2(AT_FDCWD, root.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0)
        return Swap::Exchanged;
    // These two mean that the file system or the kernel has no exchange; any other error ends the
    // commit with both folders where they were.
    if (errno != EINVAL && errno != ENOSYS)
        return fail(os_error(errno));
    // The fallback takes two renames, and between them nothing lies at the target.
    if (std::rename(target.c_str(), aside.c_str()) != 0)
        return fail(os_error(errno));
    if (std::rename(root.c_str(), target.c_str()) != 0) {
        // Saved first, because the rename that puts the old version back may overwrite errno.
        int err = errno;
        std::rename(aside.c_str(), target.c_str());
        return fail(os_error(err));
    }
    return Swap::Aside;
}

// Puts the installed version back; the new one returns to the staging folder.
void swap_out(Swap swap, const fs::path& root, const fs::path& target, const fs::path& aside) {
    switch (swap) {
    case Swap::Fresh:
        std::rename(target.c_str(), root.c_str());
        break;
    case Swap::Exchanged:
        ::renameat2(AT_FDCWD, root.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE);
        break;
    case Swap::Aside:
        // The new version has to leave the target first: a rename cannot replace a folder that has
        // content.
        std::rename(target.c_str(), root.c_str());
        std::rename(aside.c_str(), target.c_str());
        break;
    }
}

// Needs the registry lock held. The staging folder itself is left to the caller, on success as on
// failure.
Result<PluginListing, PluginError> commit_locked(PluginRegistry& registry, const Staged& staged, bool grant) {
    auto manifest = load_manifest(staged.root);
    if (!manifest)
        return fail(manifest.error());
    if (*manifest != staged.manifest)
        return fail(PluginError::invalid("package changed after the check"));
    // A copy, because the manifest is moved into the registry before the last look-up by id.
    const std::string id = manifest->id;
    const fs::path target = registry.plugins_dir() / id;
    // A sibling of the staging folder, "<staging id>.old", not a child: root may be the staging
    // folder itself and would take a child along when it moves. After an exchange the old version
    // lies at root instead and goes with the staging folder.
    fs::path aside = staged.staging_dir;
    aside += ".old";

    auto swap = swap_in(staged.root, target, aside);
    if (!swap)
        return fail(swap.error());

    if (commit_hook())
        commit_hook()();
    // Edited as a copy, so a failed write leaves the states in memory as they were.
    PluginStates next = registry.states();
    auto stored = next.find(id);
    PluginState state =
        next_state(stored == next.end() ? std::nullopt : std::optional(stored->second), *manifest, grant);
    next.insert_or_assign(id, std::move(state));
    // The old version goes only once the state file says what is installed.
    if (auto saved = registry.save_states(next); !saved) {
        swap_out(*swap, staged.root, target, aside);
        return fail(saved.error());
    }
    registry.states() = std::move(next);
    registry.put_entry(id, std::move(*manifest));
    if (*swap == Swap::Aside)
        remove_entry(aside);
    auto listing = registry.listing(id);
    if (!listing)
        return fail(PluginError::not_found());
    return std::move(*listing);
}

// Moves the record out of the map, so a staging id works for one commit or cancel; an unknown id
// gives an empty node.
auto take_staged(PluginRegistry& registry, std::string_view staging_id) {
    auto& staged = registry.staged();
    auto it = staged.find(staging_id);
    return it == staged.end() ? decltype(staged.extract(it)){} : staged.extract(it);
}

} // namespace

void testing::set_commit_hook(std::function<void()> hook) {
    commit_hook() = std::move(hook);
}

Result<PluginListing, PluginError> commit_install(PluginRegistry& registry, std::string_view staging_id,
                                                  bool grant) {
    auto lk = registry.lock();
    auto node = take_staged(registry, staging_id);
    if (node.empty())
        return fail(PluginError::not_found());
    auto result = commit_locked(registry, node.mapped(), grant);
    // Runs after a failure too, so another try needs the package staged again. The folder may
    // already have become the installed one; remove_entry accepts a path that is gone.
    remove_entry(node.mapped().staging_dir);
    return result;
}

void cancel_install(PluginRegistry& registry, std::string_view staging_id) {
    auto lk = registry.lock();
    auto node = take_staged(registry, staging_id);
    if (!node.empty())
        remove_entry(node.mapped().staging_dir);
}

Result<void, PluginError> uninstall(PluginRegistry& registry, std::string_view id) {
    // Checked before the id becomes part of the two paths removed below.
    if (!valid_id(id))
        return fail(PluginError::invalid(fmt::format("bad plugin id {}", debug_quoted(id))));
    auto lk = registry.lock();
    if (!registry.has_entry(id))
        return fail(PluginError::not_found());
    // Keeps store operations out while the data folder is deleted. Code that needs both locks must
    // take the registry lock first, as here, or two threads can block each other.
    std::lock_guard storage(*registry.storage_lock());
    // A failure here returns with the entry and state still in place, so uninstall can be called
    // again; a folder already removed, or a data folder never made, counts as done.
    for (const fs::path& p :
         {registry.plugins_dir() / std::string(id), registry.data_dir() / std::string(id)})
        if (auto ec = remove_entry(p))
            return fail(PluginError::from(ec));
    PluginStates next = registry.states();
    if (auto it = next.find(id); it != next.end())
        next.erase(it);
    registry.erase_entry(id);
    // The folders are gone either way; the states in memory follow the file.
    if (auto saved = registry.save_states(next); !saved)
        return saved;
    registry.states() = std::move(next);
    return {};
}

} // namespace kesta::plugin
