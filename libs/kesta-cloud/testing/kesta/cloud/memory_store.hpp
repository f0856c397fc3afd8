#pragma once
// Secret stores in memory for tests (of this library and of the application); no program links
// them. Each switch makes one operation fail with a Keychain error until it is turned off.
#include "kesta/cloud/store.hpp"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace kesta::cloud::testing {

// The state of one item, shared by the store and the test that inspects it.
struct MemoryItem {
    std::mutex mutex;
    std::optional<SecretString> value;
    std::atomic<bool> fail_load{false};
    std::atomic<bool> fail_save{false};
    std::atomic<bool> fail_delete{false};
    // What a failing operation says stands in the way.
    std::atomic<CloudError::Keychain::Reason> fail_reason{CloudError::Keychain::Reason::Failed};
};

class MemoryStore final : public SecretStore {
public:
    explicit MemoryStore(std::shared_ptr<MemoryItem> item = std::make_shared<MemoryItem>())
        : item_(std::move(item)) {}

    Result<std::optional<SecretString>, CloudError> load() override {
        if (item_->fail_load)
            return fail(CloudError::Keychain{"keyring đọc lỗi (mã -1)", item_->fail_reason.load()});
        std::lock_guard lock(item_->mutex);
        return item_->value;
    }
    Result<void, CloudError> save(std::string_view secret) override {
        if (item_->fail_save)
            return fail(CloudError::Keychain{"keyring ghi lỗi (mã -1)", item_->fail_reason.load()});
        std::lock_guard lock(item_->mutex);
        item_->value.emplace(secret);
        return {};
    }
    Result<void, CloudError> remove() override {
        if (item_->fail_delete)
            return fail(CloudError::Keychain{"keyring xoá lỗi (mã -1)", item_->fail_reason.load()});
        std::lock_guard lock(item_->mutex);
        item_->value.reset();
        return {};
    }

    MemoryItem& item() { return *item_; }

private:
    std::shared_ptr<MemoryItem> item_;
};

// Items by account, for an AccessCodes whose stores all live here.
class MemoryItems {
public:
    std::shared_ptr<MemoryItem> item(std::string_view account) {
        std::lock_guard lock(mutex_);
        auto& slot = items_[std::string(account)];
        if (!slot)
            slot = std::make_shared<MemoryItem>();
        return slot;
    }
    // The stored text of an account, or none.
    std::optional<std::string> stored(std::string_view account) {
        auto it = item(account);
        std::lock_guard lock(it->mutex);
        return it->value ? std::optional<std::string>(std::string(it->value->view())) : std::nullopt;
    }
    AccessCodes access_codes() {
        return AccessCodes(
            [this](std::string_view account) { return std::make_unique<MemoryStore>(item(account)); });
    }

private:
    std::mutex mutex_;
    std::map<std::string, std::shared_ptr<MemoryItem>, std::less<>> items_;
};

} // namespace kesta::cloud::testing
