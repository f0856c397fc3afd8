#pragma once
// The keyring's failure kinds as refusal codes, for every feature whose client keeps its secret
// there (Dorsk's pairing, Drive's sign-in).
#include "road/refusal.hpp"

#include <optional>

namespace kesta::cloud {
class CloudError;
}

namespace kesta::app {

// What keeps the keyring shut, by its kind; none for a failure that is not the keyring's.
std::optional<RefusalCode> keyring_refusal(const cloud::CloudError& error);

} // namespace kesta::app
