/*
 * Turns a keychain failure inside a cloud error into the refusal code for its reason, and any
 * other cloud error into no code.
 */
#include "road/keyring_refusal.hpp"

#include "kesta/cloud/error.hpp"

namespace kesta::app {

std::optional<RefusalCode> keyring_refusal(const cloud::CloudError& error) {
    using Reason = cloud::CloudError::Keychain::Reason;
    const auto* k = error.get<cloud::CloudError::Keychain>();
    if (!k)
        return std::nullopt;
    switch (k->reason) {
    case Reason::Locked:
        return RefusalCode::keyring_locked;
    case Reason::NoService:
        return RefusalCode::keyring_missing;
    case Reason::NoKeyring:
        return RefusalCode::keyring_no_default;
    case Reason::Failed:
        // The general reason leaves the switch and gets the general code below.
        break;
    }
    return RefusalCode::keyring_failed;
}

} // namespace kesta::app
