/*
 * Keeps the list of installed plugins and the user's choices about them. The plugin list is
 * rebuilt from the folders on disk, while the choices live in a state file, and a listing joins
 * the two afresh on each request. Both maps are used under one mutex, and the private helpers
 * expect it to be held already. Changes to a plugin's state go through a copy that is saved to
 * disk before it replaces the one in memory.
 */
#include "kesta/plugins/registry.hpp"

#include "kesta/base/debug_text.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/plugins/manifest.hpp"
#include "kesta/plugins/paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <sys/stat.h>

namespace kesta::plugin {

namespace fs = std::filesystem;

namespace {

bool contains(const std::vector<std::string>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

// Stands in for a manifest that could not be loaded, so a broken folder can still be listed under
// its folder name along with its error.
PluginManifest placeholder_manifest(const std::string& name) {
    PluginManifest m;
    m.manifest_version = 1;
    m.id = name;
    m.name = name;
    m.version = "0.0.0";
    return m;
}

// A sub-folder of D/plugins as reload judges it: a manifest, an error text, or nothing to list.
std::optional<std::variant<PluginManifest, std::string>> read_folder(const fs::directory_entry& entry) {
    std::error_code ec;
    // Reads the status of the entry itself, so a symlink to a folder is not listed.
    fs::file_status st = entry.symlink_status(ec);
    if (ec || st.type() != fs::file_type::directory)
        return std::nullopt;
    std::string name = entry.path().filename().string();
    // Dot folders such as .staging and names that are not valid UTF-8 are passed over silently,
    // whereas a readable name that is no plugin id is listed with an error.
    if (!utf8::is_valid(name) || name.starts_with('.'))
        return std::nullopt;
    if (!valid_id(name))
        return fmt::format("folder name {} is not a plugin id", debug_quoted(name));
    auto manifest = load_manifest(entry.path());
    if (!manifest)
        return manifest.error().text();
    // The folder name is the key in the registry and also the path used to find the plugin's
    // files, so the manifest must agree with it.
    if (manifest->id != name)
        return fmt::format("manifest id {} does not match folder", debug_quoted(manifest->id));
    return std::move(*manifest);
}

} // namespace

bool grants_cover(const PluginState& state, const PluginManifest& manifest) {
    for (Permission p : manifest.permissions)
        if (!contains(state.granted_permissions, permission_name(p)))
            return false;
    for (const auto& origin : manifest.network)
        if (!contains(state.granted_network, origin))
            return false;
    if (manifest.window && manifest.window->service && !state.granted_service)
        return false;
    if (manifest.inspector && !state.granted_inspector)
        return false;
    return true;
}

// Replaces the former grant instead of adding to it, so a permission the manifest no longer asks
// for is dropped. The recorded version also marks that a grant exists, which listing relies on.
void grant_manifest(PluginState& state, const PluginManifest& manifest) {
    state.granted_permissions.clear();
    for (Permission p : manifest.permissions)
        state.granted_permissions.emplace_back(permission_name(p));
    state.granted_network = manifest.network;
    state.granted_for_version = manifest.version;
    state.granted_service = manifest.window && manifest.window->service;
    state.granted_inspector = manifest.inspector.has_value();
}

Result<std::string, PluginError> write_states(const PluginStates& states) {
    auto text = json::to_json_pretty(states);
    if (!text)
        return fail(PluginError::core(text.error().text()));
    return std::move(*text);
}

Result<PluginStates, std::string> read_states(std::string_view text) {
    auto states = json::from_json<PluginStates>(text);
    if (!states)
        return fail(states.error().text());
    return std::move(*states);
}

// Removes old leftovers directly below root. Failures are ignored, so an entry that cannot be
// removed simply stays, and a missing root means there is nothing to do.
void sweep_staging(const fs::path& root) {
    std::error_code ec;
    fs::directory_iterator it(root, ec);
    if (ec)
        return;
    const auto now = std::chrono::system_clock::now();
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const fs::path& path = it->path();
        struct stat st{};
        // lstat judges a link by its own age, and the link is then removed without touching its
        // target.
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        auto mtime = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        // Entries dated in the future are kept, as their age cannot be told, and so is one exactly
        // at the limit. A folder is judged by its own modification time, not by that of the files
        // in it.
        if (mtime > now || now - mtime <= std::chrono::seconds(kStagingMaxAgeSeconds))
            continue;
        std::error_code rm;
        if (S_ISDIR(st.st_mode))
            fs::remove_all(path, rm);
        else
            fs::remove(path, rm);
    }
}

PluginRegistry::PluginRegistry(fs::path plugins_dir, fs::path data_dir, PluginStates states,
                               bool state_damaged)
    : plugins_dir_(std::move(plugins_dir)), data_dir_(std::move(data_dir)), states_(std::move(states)),
      state_damaged_(state_damaged) {}

// Prepares the folders, clears stale staging entries, reads the saved states and then scans the
// plugins. Only a failure to create the folders makes it fail; an unparsable state file gives
// empty states instead.
Result<std::shared_ptr<PluginRegistry>, PluginError> PluginRegistry::open(const fs::path& data_dir) {
    fs::path plugins = data_dir / "plugins";
    fs::path data = data_dir / "plugin-data";
    for (const fs::path& dir : {plugins, data}) {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            return fail(PluginError::from(ec));
    }
    sweep_staging(plugins / ".staging");

    PluginStates states;
    bool damaged = false;
    // A file that cannot be read from disk at all is taken as no file.
    if (auto text = read_file_text(plugins / kStateFile)) {
        if (auto read = read_states(*text)) {
            states = std::move(*read);
        } else {
            log::warn(kRegistryLog, "plugins/state.json unreadable ({}): every plugin disabled",
                      read.error());
            // Remembered so that the first save sets the unreadable file aside before writing a
            // new one.
            damaged = true;
        }
    }
    std::shared_ptr<PluginRegistry> registry(
        new PluginRegistry(std::move(plugins), std::move(data), std::move(states), damaged));
    registry->reload();
    return registry;
}

// The disk is read without the lock, and the finished map is swapped in under it, so other calls
// see either the old list or the new one and do not wait for the scan. If the plugins folder
// cannot be opened the list becomes empty. States are left alone, so choices for a vanished folder
// remain.
void PluginRegistry::reload() {
    std::map<std::string, Entry, std::less<>> found;
    std::error_code ec;
    fs::directory_iterator it(plugins_dir_, ec);
    if (!ec) {
        for (; it != fs::directory_iterator(); it.increment(ec)) {
            if (ec)
                break;
            if (auto entry = read_folder(*it))
                found.insert_or_assign(it->path().filename().string(), std::move(*entry));
        }
    }
    std::lock_guard lk(mu_);
    plugins_ = std::move(found);
}

// Must be called with mu_ held. A plugin with no saved state is treated as having the default one.
std::optional<PluginListing> PluginRegistry::listing(std::string_view id) const {
    auto it = plugins_.find(id);
    if (it == plugins_.end())
        return std::nullopt;
    static const PluginState kNoState;
    auto st = states_.find(id);
    const PluginState& state = st == states_.end() ? kNoState : st->second;

    PluginListing out;
    if (const auto* manifest = std::get_if<PluginManifest>(&it->second)) {
        out.manifest = *manifest;
        // An empty version means no grant was ever made or it was withdrawn, so there is nothing
        // to review. If a grant was made for 1.0 and the manifest of 1.1 adds an origin, granted
        // turns false and needs_review true.
        if (!state.granted_for_version.empty()) {
            bool covered = grants_cover(state, *manifest);
            out.granted = covered;
            out.needs_review = !covered;
        }
    } else {
        out.manifest = placeholder_manifest(it->first);
        out.error = std::get<std::string>(it->second);
    }
    // The saved choice to enable is not erased when the grant stops covering the manifest; it is
    // only masked here, and counts again once the grant covers it.
    out.enabled = state.enabled && out.granted;
    out.pinned = state.pinned;
    out.dir = plugins_dir_ / it->first;
    return out;
}

std::vector<PluginListing> PluginRegistry::list() const {
    std::lock_guard lk(mu_);
    std::vector<PluginListing> out;
    out.reserve(plugins_.size());
    // The name comes from the map being walked under the lock, so listing always finds it and the
    // result can be dereferenced.
    for (const auto& [name, entry] : plugins_)
        out.push_back(*listing(name));
    return out;
}

std::optional<PluginListing> PluginRegistry::get(std::string_view id) const {
    std::lock_guard lk(mu_);
    return listing(id);
}

Result<void, PluginError> PluginRegistry::save_states(const PluginStates& states) {
    auto text = write_states(states);
    if (!text)
        return fail(text.error());
    fs::path file = plugins_dir_ / kStateFile;
    // If the damaged file cannot be set aside the save fails, so its contents are not overwritten.
    // The flag is cleared after that step, so a later save does not set aside the new file.
    if (state_damaged_) {
        if (auto kept = keep_damaged(file, kRegistryLog); !kept)
            return kept;
        state_damaged_ = false;
    }
    return write_atomic(file, *text);
}

Result<void, PluginError> PluginRegistry::save_state() {
    return save_states(states_);
}

// Changes only the map in memory and takes no lock; the caller must hold mu_.
void PluginRegistry::put_entry(std::string id, PluginManifest manifest) {
    plugins_.insert_or_assign(std::move(id), Entry(std::move(manifest)));
}

void PluginRegistry::erase_entry(std::string_view id) {
    if (auto it = plugins_.find(id); it != plugins_.end())
        plugins_.erase(it);
}

// Works on a copy of all states and swaps it in only after the save succeeds, so a failed write
// leaves memory as it was. An id with no state yet gets a default one for the change to fill in.
// The caller must hold mu_.
Result<void, PluginError> PluginRegistry::commit(std::string_view id,
                                                 const std::function<void(PluginState&)>& change) {
    PluginStates next = states_;
    auto [at, inserted] = next.try_emplace(std::string(id));
    change(at->second);
    if (auto r = save_states(next); !r)
        return r;
    states_ = std::move(next);
    return {};
}

Result<void, PluginError> PluginRegistry::set_pinned(std::string_view id, bool pinned) {
    std::lock_guard lk(mu_);
    // Only the folder has to be known, so a plugin whose manifest failed to load can be pinned
    // too.
    if (!plugins_.contains(id))
        return fail(PluginError::not_found());
    return commit(id, [pinned](PluginState& s) { s.pinned = pinned; });
}

Result<void, PluginError> PluginRegistry::set_enabled(std::string_view id, bool enabled) {
    std::lock_guard lk(mu_);
    auto current = listing(id);
    if (!current)
        return fail(PluginError::not_found());
    // Only turning a plugin on has conditions; turning it off works even with a broken manifest or
    // no grant.
    if (enabled) {
        if (current->error)
            return fail(PluginError::invalid(*current->error));
        if (!current->granted)
            return fail(PluginError::permission_denied("approve the plugin permissions first"));
    }
    return commit(id, [enabled](PluginState& s) { s.enabled = enabled; });
}

Result<void, PluginError> PluginRegistry::set_granted(std::string_view id, bool granted) {
    std::lock_guard lk(mu_);
    auto it = plugins_.find(id);
    if (it == plugins_.end())
        return fail(PluginError::not_found());
    const auto* manifest = std::get_if<PluginManifest>(&it->second);
    if (!manifest)
        return fail(PluginError::invalid(std::get<std::string>(it->second)));
    // The manifest pointer refers into plugins_, which stays unchanged during the call because the
    // lock is held and commit touches only the states.
    return commit(id, [&](PluginState& s) {
        if (granted) {
            grant_manifest(s, *manifest);
            // Granting also switches the plugin on, so no separate call to set_enabled is needed.
            s.enabled = true;
        } else {
            s.granted_permissions.clear();
            s.granted_network.clear();
            // Emptying the version is what makes listing report the plugin as not granted.
            s.granted_for_version.clear();
            s.enabled = false;
        }
    });
}

// The id is checked before it becomes part of a path. The lock covers only the lookup, so the walk
// through the folders does not hold up other calls.
Result<fs::path, PluginError> PluginRegistry::resolve_file(std::string_view id, std::string_view rel) const {
    if (!valid_id(id))
        return fail(PluginError::invalid(fmt::format("bad plugin id {}", debug_quoted(id))));
    {
        std::lock_guard lk(mu_);
        if (!plugins_.contains(id))
            return fail(PluginError::not_found());
    }
    return resolve_in_folder(plugins_dir_ / std::string(id), rel);
}

PluginStorage PluginRegistry::storage(std::string_view id) const {
    // This function has no way to report an error, so a bad id is sent to a fixed folder name
    // instead of being joined into the path. Whether the plugin is installed is not checked.
    std::string folder = valid_id(id) ? std::string(id) : std::string("_invalid");
    return PluginStorage(data_dir_ / folder / kStorageFile, storage_lock_);
}

} // namespace kesta::plugin
