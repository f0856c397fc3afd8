#include "kesta/platform/secrets.hpp"

#include <libsecret/secret.h>

namespace kesta::platform::secrets {
namespace {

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

Failure failure_of(Operation op, GError* error) {
    Failure f{op, error ? error->code : -1, error && error->message ? error->message : "unknown failure",
              error && g_error_matches(error, SECRET_ERROR, SECRET_ERROR_IS_LOCKED)};
    if (error)
        g_error_free(error);
    return f;
}

// Whether an item of these attributes exists but is locked. A lookup answers "nothing" for such an
// item when it cannot be unlocked (no prompt could be shown, or the user dismissed it).
bool locked_item(const std::string& service, const std::string& account) {
    GError* error = nullptr;
    SecretService* secrets = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &error);
    if (!secrets) {
        if (error)
            g_error_free(error);
        return false;
    }
    GHashTable* attributes =
        secret_attributes_build(schema(), "service", service.c_str(), "account", account.c_str(), nullptr);
    GList* found = attributes ? secret_service_search_sync(secrets, schema(), attributes, SECRET_SEARCH_ALL,
                                                           nullptr, &error)
                              : nullptr;
    bool locked = false;
    for (GList* at = found; at; at = at->next)
        locked = locked || secret_item_get_locked(SECRET_ITEM(at->data));
    g_list_free_full(found, g_object_unref);
    if (attributes)
        g_hash_table_unref(attributes);
    if (error)
        g_error_free(error);
    g_object_unref(secrets);
    return locked;
}

// libsecret keeps one connection to the service for the whole process; once the service has
// restarted, that connection's session is gone and every call over it fails. One more try over a
// new connection reaches the new service.
template <class Call>
auto reconnecting(Call&& call) {
    auto result = call();
    if (!result && !result.error().locked) {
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
            if (locked_item(s, a))
                return fail(Failure{Operation::Lookup, SECRET_ERROR_IS_LOCKED, "the item is locked", true});
            return std::optional<SecretString>(); // no such item
        }
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        SecretString out(std::string_view(bytes ? bytes : "", bytes ? length : 0));
        // libsecret wipes the value's memory when its last reference goes.
        secret_value_unref(value);
        return std::optional<SecretString>(std::move(out));
    }

    Result<void, Failure> store_once(std::string_view service, std::string_view account,
                                     std::string_view label, std::string_view bytes) {
        const std::string s(service), a(account), l(label);
        SecretValue* value =
            secret_value_new(bytes.data(), static_cast<gssize>(bytes.size()), "application/octet-stream");
        GError* error = nullptr;
        gboolean ok =
            secret_password_store_binary_sync(schema(), SECRET_COLLECTION_DEFAULT, l.c_str(), value, nullptr,
                                              &error, "service", s.c_str(), "account", a.c_str(), nullptr);
        secret_value_unref(value);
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
    items_[{std::string(service), std::string(account)}] = Item{std::string(label), SecretString(bytes)};
    return {};
}

Result<void, Failure> FakeSecretItems::clear(std::string_view service, std::string_view account) {
    std::lock_guard lock(mutex_);
    if (auto f = failures_.find(Operation::Clear); f != failures_.end())
        return fail(f->second);
    items_.erase({std::string(service), std::string(account)});
    return {};
}

void FakeSecretItems::fail_with(Operation op, std::optional<Failure> failure) {
    std::lock_guard lock(mutex_);
    if (failure)
        failures_[op] = std::move(*failure);
    else
        failures_.erase(op);
}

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
