#include "dorsk/errors.hpp"

#include "dorsk/state.hpp"

#include "kesta/base/log.hpp"

#include <string_view>

namespace kesta::app::dorsk {
namespace {

using cloud::CloudError;

std::string refused(std::string code) {
    log::warn(kLogTarget, "dorsk: pair by invite refused: {}", code);
    return code;
}

std::string coded(const CloudError& error, std::string code) {
    log::warn(kLogTarget, "dorsk: {}", error.display_text());
    return code;
}

} // namespace

std::string invite_err(CloudError error) {
    if (error.is<CloudError::Keychain>()) {
        log::warn(kLogTarget, "dorsk: pair by invite not saved: {}", error.display_text());
        return "dorsk-pair-keychain";
    }
    if (const auto* s = error.get<CloudError::Service>()) {
        // The code decides before the status does.
        for (std::string_view invite : {"invite_used", "invite_invalid", "invite_expired", "invite_revoked"})
            if (s->code == invite)
                return refused("dorsk-invite-" + std::string(invite.substr(7)));
        if (s->status == 429)
            return refused("dorsk-pair-rate-limited");
        if (s->status == 400)
            return refused("dorsk-pair-name");
    }
    return error.display_text();
}

std::string cloud_err(CloudError error) {
    if (const auto* moved = error.get<CloudError::ServerMoved>())
        return coded(error, moved->new_url ? "dorsk-server-moved" : "dorsk-server-moved-bad");
    if (const auto* s = error.get<CloudError::Service>()) {
        if (s->status == 503 && s->code == "maintenance")
            return coded(error, "dorsk-maintenance");
        if (s->code == "quota_bytes")
            return coded(error, "dorsk-quota-bytes");
        if (s->code == "quota_albums")
            return coded(error, "dorsk-quota-albums");
        if (s->code == "quota_studio")
            return coded(error, "dorsk-quota-studio");
    }
    return error.display_text();
}

} // namespace kesta::app::dorsk
