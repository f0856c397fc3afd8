#pragma once
// The system's secret store: one item per (service, account) in the Secret Service (libsecret over
// D-Bus), its value held as bytes. There is no file fallback: without a Secret Service every
// operation fails. FakeSecretItems keeps items in memory for tests and can be told to fail.
#include "kesta/base/result.hpp"
#include "kesta/base/secret_string.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kesta::platform::secrets {

// The schema of every item the program keeps, with the string attributes "service" and "account".
inline constexpr std::string_view kSchemaName = "com.zelvik.kesta.Secret";

enum class Operation { Lookup, Store, Clear };

// Why the store could not do what was asked, where the user can do something about it.
enum class Reason {
    Failed,    // any other failure of the service
    Locked,    // the item or its collection is locked and was not unlocked
    NoService, // no Secret Service answers: no session bus, or nothing owns or can start the service
    NoKeyring, // the service runs but has no default keyring to keep items in
};

struct Failure {
    Operation operation = Operation::Lookup;
    int code = 0;        // the GError's code
    std::string message; // the GError's message (never holds the secret)
    Reason reason = Reason::Failed;
    friend bool operator==(const Failure&, const Failure&) = default;
};

// Any thread; every call goes to the store (nothing is cached). A lookup never answers "no such
// item" where it cannot know: a locked item fails as locked, and a service without a default
// keyring fails as such, since nothing could be kept there either.
class SecretItems {
public:
    virtual ~SecretItems() = default;
    // The item's bytes, or none when there is no such item.
    virtual Result<std::optional<SecretString>, Failure> lookup(std::string_view service,
                                                                std::string_view account) = 0;
    // Creates the item or replaces its value and label; a failure leaves the item as it was.
    virtual Result<void, Failure> store(std::string_view service, std::string_view account,
                                        std::string_view label, std::string_view bytes) = 0;
    // Removes the item; a missing item is success.
    virtual Result<void, Failure> clear(std::string_view service, std::string_view account) = 0;
};

// The Secret Service of the session bus, items stored into the default collection. A call that
// fails for another reason than a lock is made once more over a new connection, so a restarted
// service is reached again without restarting the program.
SecretItems& system_secret_items();

class FakeSecretItems final : public SecretItems {
public:
    struct Item {
        std::string label;
        SecretString bytes;
    };

    Result<std::optional<SecretString>, Failure> lookup(std::string_view service,
                                                        std::string_view account) override;
    Result<void, Failure> store(std::string_view service, std::string_view account, std::string_view label,
                                std::string_view bytes) override;
    Result<void, Failure> clear(std::string_view service, std::string_view account) override;

    // The next calls of `op` fail with this failure until it is reset.
    void fail_with(Operation op, std::optional<Failure> failure);
    std::optional<Item> item(std::string_view service, std::string_view account) const;
    std::size_t size() const;

private:
    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, Item> items_;
    std::map<Operation, Failure> failures_;
};

} // namespace kesta::platform::secrets
