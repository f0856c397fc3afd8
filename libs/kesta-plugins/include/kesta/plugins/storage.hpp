#pragma once
// One plug-in's key/value store: a JSON object in its kv.json, read whole and written whole by
// every operation under the registry's storage lock, which all plug-ins share, so read-modify-write
// cycles never interleave. The handle holds no data; every operation sees the file as it is.
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/plugins/error.hpp"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::plugin {

inline constexpr std::size_t kMaxStorageKey = 256;
inline constexpr std::size_t kMaxStorageBytes = 5'242'880;
inline constexpr std::string_view kStorageFile = "kv.json";
inline constexpr std::string_view kStorageLog = "kesta_collect::plugin::storage";

// Replaces `path` as a whole, 0600, through the shared atomic writer (its parent folder and the
// missing folders above it created first). Core "io: no parent dir" for a path without a parent,
// core "io: …" for any other failure.
Result<void, PluginError> write_atomic(const std::filesystem::path& path, std::string_view bytes);

// Renames a file that could not be read to "<name>.bad" beside it before it is written over, so a
// damaged store or state file stays recoverable. A file that is gone already is fine.
Result<void, PluginError> keep_damaged(const std::filesystem::path& path, std::string_view log_target);

class PluginStorage {
public:
    PluginStorage(std::filesystem::path path, std::shared_ptr<std::mutex> lock)
        : path_(std::move(path)), lock_(std::move(lock)) {}

    const std::filesystem::path& path() const { return path_; }

    Result<std::optional<json::Value>, PluginError> get(std::string_view key) const;
    Result<void, PluginError> set(std::string_view key, json::Value value) const;
    // In byte order.
    Result<std::vector<std::string>, PluginError> keys() const;
    // An absent key succeeds without writing.
    Result<void, PluginError> remove(std::string_view key) const;

private:
    struct Loaded {
        json::Object store;
        bool damaged = false; // the file exists but holds no JSON object
    };
    Result<Loaded, PluginError> load() const;
    Result<void, PluginError> store(const Loaded& loaded, bool check_size) const;

    std::filesystem::path path_;
    std::shared_ptr<std::mutex> lock_;
};

} // namespace kesta::plugin
