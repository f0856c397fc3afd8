#pragma once
// How the composition builds the online services' clients where a run must not reach the system's
// keyring: a test registers one on the App before the features are composed. Each empty member
// keeps the product's.
#include <functional>
#include <memory>

namespace kesta::cloud {
class DorskClient;
} // namespace kesta::cloud

namespace kesta::app {

struct ClientSeams {
    // The Dorsk client, built once on first use.
    std::function<std::shared_ptr<cloud::DorskClient>()> dorsk;
};

} // namespace kesta::app
