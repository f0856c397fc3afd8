/*
 * Brings the server address stored with the open library's albums up to date in two steps: first a
 * move the client has noted, then the switch from the legacy address to a studio one. Both steps
 * feed one `changed` flag, so a call emits its two events at most once, after the database work.
 * Without an open library it returns before taking the note, which stays with the client.
 */
#include "dorsk/move.hpp"

#include "dorsk/feature.hpp"
#include "library/state.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/log.hpp"
#include "kesta/cloud/build_config.hpp"
#include "kesta/cloud/links.hpp"
#include "kesta/dorsk/store.hpp"

namespace kesta::app::dorsk_move {

void sync(const dorsk::DorskFeature& feature, cloud::DorskClient& client,
          const std::optional<cloud::PairedAccount>& account) {
    const auto& state = feature.app_state();
    if (!state)
        return;
    auto ctx = state->ctx();
    if (!ctx)
        return;
    bool changed = false;
    if (auto moved = client.take_moved()) {
        auto n = core::dorsk::dorsk_move_server(*ctx->lib, moved->old_url, moved->new_url);
        if (n) {
            log::info(kLogTarget, "dorsk: server moved {} -> {}, {} album(s) updated", moved->old_url,
                      moved->new_url, *n);
            // Set even when `*n` is 0, unlike the legacy step, which counts only albums it
            // rewrote.
            changed = true;
        } else {
            log::warn(kLogTarget, "dorsk: moved-server database update failed: {}", n.error().text());
            client.requeue_moved(std::move(*moved));
        }
    }
    const std::string_view legacy = cloud::build_config::kDorskLegacyServer;
    if (account && account->server_url != legacy &&
        cloud::studio_origin(account->server_url, client.config().studio_domain)) {
        Dorsk& d = feature.state();
        const std::string key = ctx->key + "|" + account->server_url;
        bool fresh = false;
        {
            std::lock_guard lock(d.legacy_mu);
            // The insert claims the key before the rewrite starts, so a second thread with the
            // same library and address gets false and skips it.
            fresh = d.legacy_done.insert(key).second;
        }
        if (fresh) {
            auto n = core::dorsk::dorsk_move_server(*ctx->lib, legacy, account->server_url);
            if (n) {
                changed = changed || *n > 0;
            } else {
                log::warn(kLogTarget, "dorsk: legacy server address update failed: {}", n.error().text());
                std::lock_guard lock(d.legacy_mu);
                d.legacy_done.erase(key);
            }
        }
    }
    if (changed) {
        feature.events().account_changed.emit();
        feature.events().albums_changed.emit();
    }
}

} // namespace kesta::app::dorsk_move
