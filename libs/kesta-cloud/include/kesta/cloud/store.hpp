#pragma once
// The secret store: one SecretStore stands for one keychain item. KeychainStore goes to the
// system's Secret Service on every call (no cache); AccessCodes keeps one item per Dorsk album.
#include "kesta/base/result.hpp"
#include "kesta/base/secret_string.hpp"
#include "kesta/cloud/error.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kesta::platform::secrets {
class SecretItems;
}

namespace kesta::cloud {

inline constexpr std::string_view kDorskService = "com.zelvik.kesta.dorsk";
inline constexpr std::string_view kDorskCodesService = "com.zelvik.kesta.dorsk-codes";
inline constexpr std::string_view kGoogleDriveService = "com.zelvik.kesta.google-drive";

// Usable from any thread.
class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The stored text, or none when nothing is stored (an empty text is a stored text).
    virtual Result<std::optional<SecretString>, CloudError> load() = 0;
    virtual Result<void, CloudError> save(std::string_view secret) = 0;
    // Removes the item; a missing item is success.
    virtual Result<void, CloudError> remove() = 0;
};

// The label written with an item, chosen by its service.
std::string_view item_label(std::string_view service);

class KeychainStore final : public SecretStore {
public:
    // `items` outlives the store; the system's Secret Service unless a test passes its own.
    KeychainStore(std::string service, std::string account, platform::secrets::SecretItems& items);

    Result<std::optional<SecretString>, CloudError> load() override;
    Result<void, CloudError> save(std::string_view secret) override;
    Result<void, CloudError> remove() override;

    const std::string& service() const { return service_; }
    const std::string& account() const { return account_; }

private:
    const std::string service_;
    const std::string account_;
    platform::secrets::SecretItems& items_;
};

// The store of one item of the system's Secret Service. Touches nothing and cannot fail.
std::unique_ptr<SecretStore> system_store_item(std::string_view service, std::string_view account);

class AccessCodes {
public:
    using MakeStore = std::function<std::unique_ptr<SecretStore>(std::string_view account)>;

    explicit AccessCodes(MakeStore make_store) : make_store_(std::move(make_store)) {}
    // Items of the service "com.zelvik.kesta.dorsk-codes" in the system's Secret Service.
    static AccessCodes system();

    // The code stored for `key`, or none (also for an empty stored text).
    Result<std::optional<SecretString>, CloudError> get(std::string_view key) const;
    // Stores the code trimmed of Unicode white space; an absent or blank code removes the item.
    Result<void, CloudError> set(std::string_view key, std::optional<std::string_view> code) const;

private:
    MakeStore make_store_;
};

} // namespace kesta::cloud
