/*
 * Keeps secrets in the system keyring and turns keyring failures into CloudError values. A
 * KeychainStore handles one item, named by service and account, and its load, save and remove pass
 * through the SecretItems it was given. AccessCodes sits on top: it makes a store for the given
 * key on each call, through a factory that tests can replace, and holds no codes itself. An item
 * that does not exist is a success with an empty optional, not an error.
 */
#include "kesta/cloud/store.hpp"

#include "kesta/base/log.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/platform/secrets.hpp"

#include <fmt/format.h>

namespace kesta::cloud {
namespace {

namespace secrets = platform::secrets;

constexpr std::string_view kLogTarget = "kesta_cloud::store";

// Named as the desktop names it, with the Secret Service's code; its own message goes to the log
// only, so the interface never shows a D-Bus text. What the user can mend (a locked keyring, no
// keyring service, no default keyring) is said, and kept as the error's reason.
CloudError keychain_failure(const secrets::Failure& f, std::string_view word) {
    using Reason = CloudError::Keychain::Reason;
    // The word is the Vietnamese name of the operation that failed ("đọc" for load, "ghi" for
    // save, "xoá" for remove) and goes into both the log line and the message shown.
    log::warn(kLogTarget, "keyring {} failed: {} (code {}{})", word, f.message, f.code,
              f.reason == secrets::Reason::Locked      ? ", locked"
              : f.reason == secrets::Reason::NoService ? ", no service"
              : f.reason == secrets::Reason::NoKeyring ? ", no default keyring"
                                                       : "");
    switch (f.reason) {
    case secrets::Reason::Locked:
        return CloudError::Keychain{fmt::format("keyring {} lỗi (keyring đang khoá)", word), Reason::Locked};
    case secrets::Reason::NoService:
        return CloudError::Keychain{fmt::format("keyring {} lỗi (không có dịch vụ keyring)", word),
                                    Reason::NoService};
    case secrets::Reason::NoKeyring:
        return CloudError::Keychain{fmt::format("keyring {} lỗi (chưa có keyring mặc định)", word),
                                    Reason::NoKeyring};
    case secrets::Reason::Failed:
        // A general failure leaves the switch for the return below, which shows the code since
        // there is no known remedy to name.
        break;
    }
    return CloudError::Keychain{fmt::format("keyring {} lỗi (mã {})", word, f.code)};
}

} // namespace

// The label is handed over only when an item is stored; lookups and removals go by service and
// account. Any service not named here gets the Google Drive label.
std::string_view item_label(std::string_view service) {
    if (service == kDorskService)
        return "Zelvik – Zelvik Dorsk";
    if (service == kDorskCodesService)
        return "Zelvik – mã album Zelvik Dorsk";
    return "Zelvik – Google Drive";
}

KeychainStore::KeychainStore(std::string service, std::string account, secrets::SecretItems& items)
    : service_(std::move(service)), account_(std::move(account)), items_(items) {}

// Three results are possible: an error, an empty optional when nothing is stored, or the secret.
Result<std::optional<SecretString>, CloudError> KeychainStore::load() {
    auto found = items_.lookup(service_, account_);
    if (!found)
        return fail(keychain_failure(found.error(), "đọc"));
    // Stored bytes that are not UTF-8 are refused here, so callers can treat a loaded secret as
    // text.
    if (*found && !utf8::is_valid((*found)->view()))
        return fail(CloudError::Keychain{"dữ liệu keyring không phải UTF-8"});
    return std::move(*found);
}

Result<void, CloudError> KeychainStore::save(std::string_view secret) {
    auto stored = items_.store(service_, account_, item_label(service_), secret);
    if (!stored)
        return fail(keychain_failure(stored.error(), "ghi"));
    return {};
}

Result<void, CloudError> KeychainStore::remove() {
    auto cleared = items_.clear(service_, account_);
    if (!cleared)
        return fail(keychain_failure(cleared.error(), "xoá"));
    return {};
}

std::unique_ptr<SecretStore> system_store_item(std::string_view service, std::string_view account) {
    return std::make_unique<KeychainStore>(std::string(service), std::string(account),
                                           secrets::system_secret_items());
}

// The key given to get or set becomes the keyring account, and all the codes share one service
// name.
AccessCodes AccessCodes::system() {
    return AccessCodes(
        [](std::string_view account) { return system_store_item(kDorskCodesService, account); });
}

// An empty stored code counts as none, so a caller that receives a value can rely on it not being
// empty.
Result<std::optional<SecretString>, CloudError> AccessCodes::get(std::string_view key) const {
    auto store = make_store_(key);
    auto loaded = store->load();
    if (!loaded)
        return fail(std::move(loaded.error()));
    // The store's buffer is a SecretString: it is wiped when `loaded` goes.
    if (!*loaded || (*loaded)->empty())
        return std::optional<SecretString>();
    return std::optional<SecretString>(SecretString((*loaded)->view()));
}

// Saves the trimmed code, or removes the item when the code is absent or blank: " ab " is stored
// as "ab", and "  " deletes what was there. The trimmed view points into the caller's text, which
// must last for the call.
Result<void, CloudError> AccessCodes::set(std::string_view key, std::optional<std::string_view> code) const {
    auto store = make_store_(key);
    const std::string_view trimmed = code ? utf8::trim(*code) : std::string_view();
    if (!trimmed.empty())
        return store->save(trimmed);
    return store->remove();
}

} // namespace kesta::cloud
