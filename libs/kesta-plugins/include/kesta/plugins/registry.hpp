#pragma once
// The one record of the installed plug-ins: their folders under the data folder, each one's
// manifest (or why it failed), and every plug-in's state in plugins/state.json. One registry per
// process, shared by every thread that serves plug-ins; one mutex guards its maps, and a second,
// separate one (handed to every PluginStorage) serialises the storage files of all plug-ins.
#include "kesta/base/json_record.hpp"
#include "kesta/base/result.hpp"
#include "kesta/plugins/error.hpp"
#include "kesta/plugins/records.hpp"
#include "kesta/plugins/storage.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kesta::plugin {

inline constexpr std::string_view kStateFile = "state.json";
inline constexpr std::string_view kRegistryLog = "kesta_collect::plugin::registry";
// Staged packages older than this are left-overs of an interrupted install.
inline constexpr std::int64_t kStagingMaxAgeSeconds = 3600;
// Calls of one plug-in in flight at once; one plug-in cannot occupy the shared pool.
inline constexpr std::uint32_t kMaxPendingCalls = 50;

// One entry of state.json; a plug-in without one has the default state.
struct PluginState {
    bool enabled = false;
    bool pinned = false;
    std::vector<std::string> granted_permissions; // permission names
    std::vector<std::string> granted_network;     // origins as the manifest spells them
    std::string granted_for_version;              // empty while nothing was ever granted
    bool granted_service = false;
    bool granted_inspector = false;
    std::int64_t installed_at_ms = 0;

    friend bool operator==(const PluginState&, const PluginState&) = default;
};

using PluginStates = std::map<std::string, PluginState, std::less<>>;

// Every permission, origin, service window and inspector the manifest asks for is granted. The
// version and the preview play no part.
bool grants_cover(const PluginState& state, const PluginManifest& manifest);
// Grants what the manifest asks for; enabled, pinned and installedAtMs are left alone.
void grant_manifest(PluginState& state, const PluginManifest& manifest);

// state.json's text: states in id byte order, every field, two spaces per level, no final line feed.
Result<std::string, PluginError> write_states(const PluginStates& states);
// The whole file, or the reader's description of why it cannot be taken.
Result<PluginStates, std::string> read_states(std::string_view text);

// Removes what lies in the staging root for longer than an hour (or with a time that cannot be
// one); entries with a time in the future stay. Failures are ignored.
void sweep_staging(const std::filesystem::path& root);

// A package checked and copied into plugins/.staging, waiting for its commit or cancel.
struct Staged {
    std::filesystem::path root;        // the plug-in's folder: staging_dir or its one sub-folder
    std::filesystem::path staging_dir; // plugins/.staging/<staging id>
    PluginManifest manifest;
};

class PluginRegistry;

// One counted call of a plug-in: its end lowers that plug-in's count under the registry lock,
// never below 0. The registry must outlive it.
class PendingGuard {
public:
    PendingGuard(PluginRegistry& registry, std::string id) : registry_(&registry), id_(std::move(id)) {}
    PendingGuard(PendingGuard&& other) noexcept
        : registry_(std::exchange(other.registry_, nullptr)), id_(std::move(other.id_)) {}
    PendingGuard& operator=(PendingGuard&&) = delete;
    PendingGuard(const PendingGuard&) = delete;
    PendingGuard& operator=(const PendingGuard&) = delete;
    ~PendingGuard();

private:
    PluginRegistry* registry_;
    std::string id_;
};

class PluginRegistry {
public:
    // Creates D/plugins and D/plugin-data, sweeps the staging root, reads the state file and
    // lists the plug-ins. Core "io: …" when a folder cannot be made.
    static Result<std::shared_ptr<PluginRegistry>, PluginError> open(const std::filesystem::path& data_dir);

    const std::filesystem::path& plugins_dir() const { return plugins_dir_; }
    const std::filesystem::path& data_dir() const { return data_dir_; }

    // Lists D/plugins again; the disk work runs without the lock, which is held only for the swap.
    void reload();
    // In byte order of the folder names; never fails.
    std::vector<PluginListing> list() const;
    std::optional<PluginListing> get(std::string_view id) const;

    // Each writes the state file, also when nothing changed; memory changes only once it is written.
    Result<void, PluginError> set_pinned(std::string_view id, bool pinned);
    Result<void, PluginError> set_enabled(std::string_view id, bool enabled);
    Result<void, PluginError> set_granted(std::string_view id, bool granted);

    // The canonical path of a regular file inside an installed plug-in's folder (also one whose
    // manifest failed). The lock covers only the look-up.
    Result<std::filesystem::path, PluginError> resolve_file(std::string_view id, std::string_view rel) const;

    // The listing of a plug-in that may be called now. Not found when it is not installed, invalid
    // with its load error, permission denied "plugin permissions are not approved" while the grant
    // does not cover the manifest, then "plugin is disabled".
    Result<PluginListing, PluginError> callable(std::string_view id) const;
    // Counts one call of `id`: limit "more than 50 calls pending" with that many in flight, the
    // count unchanged. Each plug-in has its own count.
    Result<PendingGuard, PluginError> track_call(std::string_view id);

    // The store of `id` ("_invalid" stands for an id that breaks the rule); nothing touched on disk.
    PluginStorage storage(std::string_view id) const;
    const std::shared_ptr<std::mutex>& storage_lock() const { return storage_lock_; }

    // The registry lock, for install, uninstall and call dispatch, which work on several maps at
    // once. The members below need it held.
    std::unique_lock<std::mutex> lock() const { return std::unique_lock(mu_); }
    std::optional<PluginListing> listing(std::string_view id) const;
    // Writes the states as they are.
    Result<void, PluginError> save_state();
    // Writes `states` as the file without taking them; the caller swaps them in once written.
    Result<void, PluginError> save_states(const PluginStates& states);
    // The folder `id` as found: its manifest, or its error text.
    void put_entry(std::string id, PluginManifest manifest);
    bool has_entry(std::string_view id) const { return plugins_.contains(id); }
    void erase_entry(std::string_view id);
    PluginStates& states() { return states_; }
    std::map<std::string, Staged, std::less<>>& staged() { return staged_; }
    std::map<std::string, std::uint32_t, std::less<>>& pending() { return pending_; }

private:
    friend class PendingGuard;

    // A folder's manifest, or why it cannot be used.
    using Entry = std::variant<PluginManifest, std::string>;

    PluginRegistry(std::filesystem::path plugins_dir, std::filesystem::path data_dir, PluginStates states,
                   bool state_damaged);
    // Copies the states, lets `change` edit the copy, writes it and keeps it only when written.
    Result<void, PluginError> commit(std::string_view id, const std::function<void(PluginState&)>& change);

    std::filesystem::path plugins_dir_;
    std::filesystem::path data_dir_;
    std::shared_ptr<std::mutex> storage_lock_ = std::make_shared<std::mutex>();

    mutable std::mutex mu_;
    std::map<std::string, Staged, std::less<>> staged_;
    std::map<std::string, std::uint32_t, std::less<>> pending_;
    PluginStates states_;
    std::map<std::string, Entry, std::less<>> plugins_;
    // The state file on disk could not be read: it is kept aside before the first write over it.
    bool state_damaged_ = false;
};

} // namespace kesta::plugin

template <>
struct kesta::json::Record<kesta::plugin::PluginState> {
    using T = kesta::plugin::PluginState;
    static constexpr std::string_view name = "PluginState";
    static constexpr auto fields = StaticList{
        dflt("enabled", &T::enabled),
        dflt("pinned", &T::pinned),
        dflt("grantedPermissions", &T::granted_permissions),
        dflt("grantedNetwork", &T::granted_network),
        dflt("grantedForVersion", &T::granted_for_version),
        dflt("grantedService", &T::granted_service),
        dflt("grantedInspector", &T::granted_inspector),
        dflt("installedAtMs", &T::installed_at_ms),
    };
};
