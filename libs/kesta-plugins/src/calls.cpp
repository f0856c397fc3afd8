// The registry's side of a plug-in call: the look-up that says whether the plug-in may be called,
// and the count of its calls in flight. Both hold the registry lock only for the look-up or the
// counter change.
#include "kesta/plugins/registry.hpp"

#include <fmt/format.h>

namespace kesta::plugin {

Result<PluginListing, PluginError> PluginRegistry::callable(std::string_view id) const {
    std::lock_guard lk(mu_);
    auto found = listing(id);
    if (!found)
        return fail(PluginError::not_found());
    if (found->error)
        return fail(PluginError::invalid(*found->error));
    if (!found->granted)
        return fail(PluginError::permission_denied("plugin permissions are not approved"));
    if (!found->enabled)
        return fail(PluginError::permission_denied("plugin is disabled"));
    return std::move(*found);
}

Result<PendingGuard, PluginError> PluginRegistry::track_call(std::string_view id) {
    std::lock_guard lk(mu_);
    auto it = pending_.find(id);
    if (it == pending_.end())
        it = pending_.emplace(std::string(id), 0).first;
    if (it->second >= kMaxPendingCalls)
        return fail(PluginError::limit(fmt::format("more than {} calls pending", kMaxPendingCalls)));
    ++it->second;
    return PendingGuard(*this, std::string(id));
}

PendingGuard::~PendingGuard() {
    if (!registry_)
        return;
    std::lock_guard lk(registry_->mu_);
    // The entry stays at 0: the next call of the plug-in finds it.
    if (auto it = registry_->pending_.find(id_); it != registry_->pending_.end() && it->second > 0)
        --it->second;
}

} // namespace kesta::plugin
