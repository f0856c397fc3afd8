/*
 * Keeps the per-plug-in count of calls in flight and the current selection, each under its own
 * mutex, and answers permission questions from the registry. begin_call raises the count and
 * returns a slot whose destructor lowers it through release.
 */
#include "plugins/host.hpp"

#include <algorithm>

namespace kesta::app::plugins {

PendingSlot::~PendingSlot() {
    // Null after a move, so one call is released once however often its slot was handed on.
    if (host_)
        host_->release(id_);
}

Result<PendingSlot, PluginError> PluginHost::begin_call(std::string_view id) {
    std::lock_guard lock(pending_mu_);
    auto it = pending_.find(id);
    if (it == pending_.end())
        it = pending_.emplace(std::string(id), 0).first;
    // Tested before the count goes up: with 49 in flight the call becomes the 50th, and the next
    // one finds 50 and is refused.
    if (it->second >= kMaxPendingCalls)
        return fail(PluginError::limit("more than 50 calls pending"));
    ++it->second;
    return PendingSlot(*this, std::string(id));
}

void PluginHost::release(const std::string& id) {
    std::lock_guard lock(pending_mu_);
    auto it = pending_.find(id);
    if (it == pending_.end())
        return;
    // The last call removes the entry instead of leaving a zero, so the map holds just the
    // plug-ins with calls in flight.
    if (it->second <= 1)
        pending_.erase(it);
    else
        --it->second;
}

std::optional<std::size_t> PluginHost::pending(std::string_view id) const {
    std::lock_guard lock(pending_mu_);
    auto it = pending_.find(id);
    if (it == pending_.end())
        return std::nullopt;
    return it->second;
}

bool PluginHost::has(std::string_view id, kesta::plugin::Permission permission) const {
    auto listing = registry_->get(id);
    // The listing must pass the same tests as in usable before its permissions count; a permission
    // named in the manifest of a disabled plug-in gives nothing.
    return listing && !listing->error && listing->granted && listing->enabled &&
           std::ranges::find(listing->manifest.permissions, permission) !=
               listing->manifest.permissions.end();
}

std::vector<std::int64_t> PluginHost::selection() const {
    std::lock_guard lock(selection_mu_);
    return selection_;
}

void PluginHost::set_selection(std::vector<std::int64_t> ids) {
    std::lock_guard lock(selection_mu_);
    selection_ = std::move(ids);
}

bool usable(const std::optional<kesta::plugin::PluginListing>& entry) {
    return entry && !entry->error && entry->granted && entry->enabled;
}

} // namespace kesta::app::plugins
