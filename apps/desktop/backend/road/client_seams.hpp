#pragma once
// How the Google Drive client is put together, each part empty for the product's: the built-in
// Google client, the keychain item, Google's addresses and the product's settings. A test's App
// holds one (an in-memory sign-in, addresses of its own) and the composition builds the Drive
// feature's client from it; the product's App holds none.
#include <functional>
#include <memory>
#include <optional>

namespace kesta::cloud {
struct OAuthConfig;
struct Endpoints;
struct DriveSettings;
class SecretStore;
} // namespace kesta::cloud

namespace kesta::app {

struct DriveClientSeams {
    std::function<std::optional<cloud::OAuthConfig>()> embedded;
    std::function<std::unique_ptr<cloud::SecretStore>()> make_store;
    std::function<cloud::Endpoints()> endpoints;
    // Tests shorten the waits.
    std::function<cloud::DriveSettings()> settings;
};

} // namespace kesta::app
