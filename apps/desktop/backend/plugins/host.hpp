#pragma once
// The plug-in host: the registry of installed plug-ins, the main window's selection as plug-ins
// read it, and the count of calls each plug-in has in flight. The plug-ins feature holds it once
// the registry opened; without it every plug-in call fails.
#include "kesta/base/result.hpp"
#include "kesta/plugins/error.hpp"
#include "kesta/plugins/records.hpp"
#include "kesta/plugins/registry.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::app::plugins {

using kesta::plugin::PluginError;

inline constexpr std::size_t kMaxPendingCalls = 50;

class PluginHost;

// One counted call of a plug-in, owned by the call: however the call ends (answered, failed,
// dropped before its job ran) the count goes down again. The host must outlive it.
class PendingSlot {
public:
    PendingSlot(PendingSlot&& o) noexcept : host_(std::exchange(o.host_, nullptr)), id_(std::move(o.id_)) {}
    PendingSlot& operator=(PendingSlot&&) = delete;
    PendingSlot(const PendingSlot&) = delete;
    PendingSlot& operator=(const PendingSlot&) = delete;
    ~PendingSlot();

    const std::string& id() const { return id_; }

private:
    friend class PluginHost;
    PendingSlot(PluginHost& host, std::string id) : host_(&host), id_(std::move(id)) {}
    PluginHost* host_;
    std::string id_;
};

class PluginHost {
public:
    explicit PluginHost(std::shared_ptr<kesta::plugin::PluginRegistry> registry)
        : registry_(std::move(registry)) {}

    kesta::plugin::PluginRegistry& registry() const { return *registry_; }
    const std::shared_ptr<kesta::plugin::PluginRegistry>& shared_registry() const { return registry_; }

    // One more call of `id`; Limit "more than 50 calls pending" with that many in flight, nothing
    // changed then. Each plug-in has its own count.
    Result<PendingSlot, PluginError> begin_call(std::string_view id);
    // The calls of `id` in flight; none once its last call ended.
    std::optional<std::size_t> pending(std::string_view id) const;

    // Installed, loaded, granted and enabled, and the manifest asks for `permission`.
    bool has(std::string_view id, kesta::plugin::Permission permission) const;

    // The main window's selected items, a copy; replaced as a whole.
    std::vector<std::int64_t> selection() const;
    void set_selection(std::vector<std::int64_t> ids);

    // Held while an inspector view is made, so that a plug-in never gets two; guards no data.
    std::mutex& inspector_lock() { return inspector_lock_; }

private:
    friend class PendingSlot;
    void release(const std::string& id);

    std::shared_ptr<kesta::plugin::PluginRegistry> registry_;
    // Never held together, nor while the registry's lock is taken.
    mutable std::mutex selection_mu_;
    std::vector<std::int64_t> selection_;
    mutable std::mutex pending_mu_;
    std::map<std::string, std::size_t, std::less<>> pending_;
    std::mutex inspector_lock_;
};

// Installed, loaded, granted and enabled: a plug-in whose pages may run.
bool usable(const std::optional<kesta::plugin::PluginListing>& entry);

} // namespace kesta::app::plugins
