/*
 * Stores, finds and removes secrets in the desktop's Secret Service through libsecret, keyed by a
 * service and an account, with an in-memory fake that can be told to fail. Public calls of the
 * real store go through a wrapper that retries once over a new connection, and GLib errors are
 * turned into Failure values with a reason the caller can act on. A lookup that finds nothing is
 * examined further, so that a locked item or a missing keyring is not reported as an absent item.
 * The fake keeps its items and planned failures under one mutex.
 */
#include "kesta/platform/secrets.hpp"

#include <libsecret/secret.h>

#include <optional>

namespace kesta::platform::secrets {
namespace {

// The attribute names must match those passed to the libsecret calls below, and the entry with a
// null name ends the list. Changing the schema name or the attributes would leave items stored
// earlier unfound.
const SecretSchema* schema() {
    static const SecretSchema s = {
        "com.zelvik.kesta.Secret",
        SECRET_SCHEMA_NONE,
        {
            {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
            {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
        },
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &s;
}

// Whether the session bus can be reached at all; without one no Secret Service can answer.
bool session_bus_reachable() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error)
        g_error_free(error);
    if (!bus)
        return false;
    g_object_unref(bus);
    return true;
}

// Reads the error without freeing it. A locked keyring is recognised first, then the D-Bus errors
// that mean the service is absent or cannot be started.
Reason reason_of(const GError* error) {
    if (!error)
        return Reason::Failed;
    if (g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED))
        return Reason::Locked;
    // Error codes have meaning within their own domain, so the domain is checked before the
    // switch.
    if (error->domain == G_DBUS_ERROR) {
        switch (error->code) {
        case G_DBUS_ERROR_SERVICE_UNKNOWN:
        case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
        case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
        case G_DBUS_ERROR_SPAWN_FORK_FAILED:
        case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
        case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
        case G_DBUS_ERROR_SPAWN_FAILED:
        case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
        case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
        case G_DBUS_ERROR_SPAWN_NO_MEMORY:
            return Reason::NoService;
        default:
            break;
        }
    }
    // For any other error the bus itself decides: if it cannot be reached there is no service,
    // otherwise the operation just failed.
    return session_bus_reachable() ? Reason::Failed : Reason::NoService;
}

// Takes ownership of the error. The message is copied and the reason worked out before it is
// freed, so callers must not touch the error afterwards. A null error gives code -1 and "unknown
// failure".
Failure failure_of(Operation op, GError* error) {
    Failure f{op, error ? error->code : -1, error && error->message ? error->message : "unknown failure",
              reason_of(error)};
    if (error)
        g_error_free(error);
    return f;
}

// Why a lookup found nothing, when "no such item" is not the whole truth: the item exists but is
// locked (a lookup answers nothing for it when it could not be unlocked: no prompt could be shown,
// or the user dismissed it), or there is no default keyring, so the item could not be kept here at
// all. The search goes by the attributes alone: a keyring that was never unlocked since its daemon
// started knows its items only by hashed attributes, and the schema's name is not among them.
std::optional<Reason> why_nothing(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!secrets) {
        const Reason reason = reason_of(error);
        if (error)
            g_error_free(error);
        // Just a missing service is passed on. Other connection errors answer nothing, and the
        // lookup then reports no such item.
        return reason == Reason::NoService ? std::optional<Reason>(reason) : std::nullopt;
    }
    GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
    // The table borrows these strings and has no free functions, so `service` and `account` must
    // outlive it.
    g_hash_table_insert(attributes, const_cast<char*>("service"), const_cast<char*>(service.c_str()));
    g_hash_table_insert(attributes, const_cast<char*>("account"), const_cast<char*>(account.c_str()));
    // Asks for all matches, not just the first, and without the unlock flag, so locked items are
    // listed as they are and no prompt is raised.
    GList* found =
        secret_service_search_sync(secrets, nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
    bool locked = false;
    for (GList* at = found; at; at = at->next)
        locked = locked || secret_item_get_locked(SECRET_ITEM(at->data));
    g_list_free_full(found, g_object_unref);
    g_hash_table_unref(attributes);
    // A failed search is not reported; the pointer must be null again before the next GLib call
    // may set it.
    if (error) {
        g_error_free(error);
        error = nullptr;
    }
    std::optional<Reason> why;
    if (locked) {
        why = Reason::Locked;
    } else {
        // Null without an error means that no keyring has the default alias, which is reported as
        // NoKeyring. Null with an error proves nothing, so `why` stays empty.
        SecretCollection* keyring = secret_collection_for_alias_sync(secrets, SECRET_COLLECTION_DEFAULT,
                                                                     SECRET_COLLECTION_NONE, nullptr, &error);
        if (keyring)
            g_object_unref(keyring);
        else if (!error)
            why = Reason::NoKeyring;
        if (error)
            g_error_free(error);
    }
    g_object_unref(secrets);
    return why;
}

// libsecret keeps one connection to the service for the whole process; once the service has
// restarted, that connection's session is gone and every call over it fails. One more try over a
// new connection reaches the new service.
template <class Call>
auto reconnecting(Call&& call) {
    auto result = call();
    // A locked item is left out because a new connection would not unlock it. The second answer is
    // final, even if it fails too. The call can run twice, so it has to be repeatable, as
    // replacing or removing the same item is.
    if (!result && result.error().reason != Reason::Locked) {
        secret_service_disconnect();
        result = call();
    }
    return result;
}

class LinuxSecretItems final : public SecretItems {
public:
    Result<std::optional<SecretString>, Failure> lookup(std::string_view service,
                                                        std::string_view account) override {
        return reconnecting([&] { return lookup_once(service, account); });
    }

    Result<void, Failure> store(std::string_view service, std::string_view account, std::string_view label,
                                std::string_view bytes) override {
        return reconnecting([&] { return store_once(service, account, label, bytes); });
    }

    Result<void, Failure> clear(std::string_view service, std::string_view account) override {
        return reconnecting([&] { return clear_once(service, account); });
    }

private:
    Result<std::optional<SecretString>, Failure> lookup_once(std::string_view service,
                                                             std::string_view account) {
        // libsecret needs null-terminated strings, which a string_view does not promise.
        const std::string s(service), a(account);
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service",
                                                                s.c_str(), "account", a.c_str(), nullptr);
        if (error) {
            if (value)
                secret_value_unref(value);
            return fail(failure_of(Operation::Lookup, error));
        }
        if (!value) {
            // An empty answer here leaves the plain result of no such item, which is a success
            // with an empty optional and not a Failure.
            if (auto why = why_nothing(s, a)) {
                if (*why == Reason::Locked)
                    return fail(
                        Failure{Operation::Lookup, SECRET_ERROR_IS_LOCKED, "the item is locked", *why});
                return fail(Failure{Operation::Lookup, 0, "no keyring to keep items in", *why});
            }
            return std::optional<SecretString>(); // no such item
        }
        gsize length = 0;
        // The bytes belong to `value`, so they are copied into the SecretString before the
        // reference is dropped.
        const gchar* bytes = secret_value_get(value, &length);
        SecretString out(std::string_view(bytes ? bytes : "", bytes ? length : 0));
        // libsecret wipes the value's memory when its last reference goes.
        secret_value_unref(value);
        return std::optional<SecretString>(std::move(out));
    }

    Result<void, Failure> store_once(std::string_view service, std::string_view account,
                                     std::string_view label, std::string_view bytes) {
        const std::string s(service), a(account), l(label);
        // The value keeps its own copy of the bytes. The length is passed explicitly, so a secret
        // may contain zero bytes.
        SecretValue* value =
            secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
        GError* error = nullptr;
        gboolean ok =
            secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), value, nullptr,
                                              &error, "service", s.c_str(), "account", a.c_str(), nullptr);
        secret_value_unref(value);
        // A refusal without an error still becomes a Failure, as failure_of accepts null.
        if (!ok || error)
            return fail(failure_of(Operation::Store, error));
        return {};
    }

    Result<void, Failure> clear_once(std::string_view service, std::string_view account) {
        const std::string s(service), a(account);
        GError* error = nullptr;
        // FALSE without an error means there was nothing to remove.
        secret_password_clear_sync(schema(), nullptr, &error, "service", s.c_str(), "account", a.c_str(),
                                   nullptr);
        if (error)
            return fail(failure_of(Operation::Clear, error));
        return {};
    }
};

} // namespace

SecretItems& system_secret_items() {
    static LinuxSecretItems items;
    return items;
}

// A planned failure wins over a stored item and stays in force for later calls until fail_with
// removes it. The fake does not retry.
Result<std::optional<SecretString>, Failure> FakeSecretItems::lookup(std::string_view service,
                                                                     std::string_view account) {
    std::lock_guard lock(mutex_);
    if (auto f = failures_.find(Operation::Lookup); f != failures_.end())
        return fail(f->second);
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end())
        return std::optional<SecretString>();
    return std::optional<SecretString>(it->second.bytes);
}

Result<void, Failure> FakeSecretItems::store(std::string_view service, std::string_view account,
                                             std::string_view label, std::string_view bytes) {
    std::lock_guard lock(mutex_);
    if (auto f = failures_.find(Operation::Store); f != failures_.end())
        return fail(f->second);
    // Storing under an existing pair replaces both its label and its bytes.
    items_[{std::string(service), std::string(account)}] = Item{std::string(label), SecretString(bytes)};
    return {};
}

Result<void, Failure> FakeSecretItems::clear(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (auto f = failures_.find(Operation::Clear); f != failures_.end())
        return fail(f->second);
    // Removing an absent item succeeds, as it does in the real store.
    items_.erase({std::string(service), std::string(account)});
    return {};
}

// Sets or replaces the failure for one operation; an empty optional lets that operation work
// again.
void FakeSecretItems::fail_with(Operation op, std::optional<Failure> failure) {
    std::lock_guard lock(mutex_);
    if (failure)
        failures_[op] = std::move(*failure);
    else
        failures_.erase(op);
}

// Returns a copy made under the lock, label included, and ignores planned failures, so the
// contents can be inspected while lookups are set to fail.
std::optional<FakeSecretItems::Item> FakeSecretItems::item(std::string_view service,
                                                           std::string_view account) const {
    std::lock_guard lock(mutex_);
    auto it = items_.find({std::string(service), std::string(account)});
    if (it == items_.end())
        return std::nullopt;
    return it->second;
}

std::size_t FakeSecretItems::size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
}

} // namespace kesta::platform::secrets
