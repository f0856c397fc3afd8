#pragma once
// The keyring's failure kinds as refusal codes, for every feature whose client keeps its secret
// there (Dorsk's pairing, Drive's sign-in): one mapping, so that a kind the keyring adds cannot
// reach one page as a code and the other without. Header-only: only the features that link the
// cloud clients include it, and the road itself links none.
#include "road/refusal.hpp"

#include "kesta/cloud/error.hpp"

#include <optional>

namespace kesta::app {

// What keeps the keyring shut, by its kind; none for a failure that is not the keyring's.
inline std::optional<RefusalCode> keyring_refusal(const cloud::CloudError& error) {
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
        break;
    }
    return RefusalCode::keyring_failed;
}

} // namespace kesta::app
