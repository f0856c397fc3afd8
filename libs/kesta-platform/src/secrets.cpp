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
    Failure f{op, error ? error->code : -1, error && error->message ? error->message : "unknown failure"};
    if (error)
        g_error_free(error);
    return f;
}

class LinuxSecretItems final : public SecretItems {
public:
    Result<std::optional<SecretString>, Failure> lookup(std::string_view service,
                                                        std::string_view account) override {
        const std::string s(service), a(account);
        GError* error = nullptr;
        SecretValue* value = secret_password_lookup_binary_sync(schema(), nullptr, &error, "service",
                                                                s.c_str(), "account", a.c_str(), nullptr);
        if (error) {
            if (value)
                secret_value_unref(value);
            return fail(failure_of(Operation::Lookup, error));
        }
        if (!value)
            return std::optional<SecretString>(); // no such item
        gsize length = 0;
        const gchar* bytes = secret_value_get(value, &length);
        SecretString out(std::string_view(bytes ? bytes : "", bytes ? length : 0));
        // libsecret wipes the value's memory when its last reference goes.
        secret_value_unref(value);
        return std::optional<SecretString>(std::move(out));
    }

    Result<void, Failure> store(std::string_view service, std::string_view account, std::string_view label,
                                std::string_view bytes) override {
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

    Result<void, Failure> clear(std::string_view service, std::string_view account) override {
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
