/*
 * Keeps a plugin's key-value data as one JSON object in a file. Each public call takes the lock,
 * reads the whole file through load, and, if it changes something, writes the whole file back
 * through store. A file that cannot be parsed is read as an empty store marked damaged, and store
 * sets that file aside before it writes a new one. load and store take no lock themselves, so
 * their caller must hold it.
 */
#include "kesta/plugins/storage.hpp"

#include "kesta/base/atomic_file.hpp"
#include "kesta/base/damaged_file.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/log.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace kesta::plugin {

namespace fs = std::filesystem;

// Needs a path with a folder part: a bare "kv.json" has an empty parent and is refused, as is the
// root itself. Missing parent folders are created first.
Result<void, PluginError> write_atomic(const fs::path& path, std::string_view bytes) {
    fs::path parent = path.parent_path();
    if (path.empty() || parent.empty() || path == path.root_path())
        return fail(PluginError::core("io: no parent dir"));
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec)
        return fail(PluginError::from(ec));
    if (auto r = write_file_atomic(path, bytes, 0600); !r)
        return fail(PluginError::from(r.error()));
    return {};
}

// Logs only if a file was really moved, and a failed move is returned so that the caller does not
// go on to overwrite the data.
Result<void, PluginError> keep_damaged(const fs::path& path, std::string_view log_target) {
    auto moved = set_aside_damaged(path);
    if (!moved)
        return fail(PluginError::from(moved.error()));
    if (*moved)
        log::warn(log_target, "unreadable file kept as {}", damaged_path(path).string());
    return {};
}

namespace {

// The limit counts bytes, not characters: a key of three two-byte letters has size 6.
Result<void, PluginError> check_storage_key(std::string_view key) {
    if (key.empty() || key.size() > kMaxStorageKey)
        return fail(PluginError::invalid(fmt::format("storage key must be 1..{} bytes", kMaxStorageKey)));
    return {};
}

} // namespace

Result<PluginStorage::Loaded, PluginError> PluginStorage::load() const {
    auto text = read_file_text(path_);
    if (!text) {
        // No file yet is the normal state before the first set and gives an empty, undamaged
        // store. Other read errors are returned, since taking them for an empty store would let
        // the next set replace data that is still there.
        if (text.error() == std::errc::no_such_file_or_directory)
            return Loaded{};
        return fail(PluginError::from(text.error()));
    }
    auto value = json::parse_value(*text);
    // Valid JSON that is not an object, such as [1], is treated like text that does not parse.
    if (value && value->is_object())
        return Loaded{std::move(*value->as_object()), false};
    log::warn(kStorageLog, "plugin kv.json unreadable, reset file={}", path_.string());
    return Loaded{{}, true};
}

Result<void, PluginError> PluginStorage::store(const Loaded& loaded, bool check_size) const {
    // Object keys are kept in byte order, so the same store always gives the same bytes.
    std::string text = json::write_value(json::Value(loaded.store));
    // The limit is on the written text of the whole store, not on one value. It is tested before
    // the file is touched, so a refused set leaves the old content in place, damaged or not.
    if (check_size && text.size() > kMaxStorageBytes)
        return fail(PluginError::limit("plugin storage is limited to 5 MB"));
    if (loaded.damaged) {
        if (auto r = keep_damaged(path_, kStorageLog); !r)
            return r;
    }
    return write_atomic(path_, text);
}

Result<std::optional<json::Value>, PluginError> PluginStorage::get(std::string_view key) const {
    if (auto r = check_storage_key(key); !r)
        return fail(r.error());
    std::lock_guard lk(*lock_);
    auto loaded = load();
    if (!loaded)
        return fail(loaded.error());
    // A missing key gives an empty optional, which differs from a key whose stored value is JSON
    // null.
    auto it = loaded->store.find(key);
    if (it == loaded->store.end())
        return std::optional<json::Value>{};
    return std::optional<json::Value>(std::move(it->second));
}

Result<void, PluginError> PluginStorage::set(std::string_view key, json::Value value) const {
    if (auto r = check_storage_key(key); !r)
        return r;
    // Held from the load to the end of the store; otherwise two calls could read the same old
    // content and the later write would drop the earlier change.
    std::lock_guard lk(*lock_);
    auto loaded = load();
    if (!loaded)
        return fail(loaded.error());
    loaded->store.insert_or_assign(std::string(key), std::move(value));
    return store(*loaded, true);
}

Result<std::vector<std::string>, PluginError> PluginStorage::keys() const {
    std::lock_guard lk(*lock_);
    auto loaded = load();
    if (!loaded)
        return fail(loaded.error());
    std::vector<std::string> out;
    out.reserve(loaded->store.size());
    for (const auto& [k, v] : loaded->store)
        out.push_back(k);
    return out;
}

Result<void, PluginError> PluginStorage::remove(std::string_view key) const {
    if (auto r = check_storage_key(key); !r)
        return r;
    std::lock_guard lk(*lock_);
    auto loaded = load();
    if (!loaded)
        return fail(loaded.error());
    auto it = loaded->store.find(key);
    // Removing an absent key succeeds without a write. A damaged file reads as empty, so it ends
    // here too and stays where it is.
    if (it == loaded->store.end())
        return {};
    loaded->store.erase(it);
    // No size check, so that a store already above the limit can still be made smaller.
    return store(*loaded, false);
}

} // namespace kesta::plugin
