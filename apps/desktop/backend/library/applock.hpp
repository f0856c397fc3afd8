#pragma once
// The application lock: the password file app-lock.json, its in-memory state, Argon2id hashing of
// passwords as PHC strings, and the runner that lets one password operation run at a time. It
// fails closed: a lock file that exists but cannot be read keeps the application locked.
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

class App;
class AppLock;

// The content of app-lock.json.
struct LockFile {
    std::optional<std::string> hash; // Argon2id PHC string; none when no password is set
    std::string hint;
    friend bool operator==(const LockFile&, const LockFile&) = default;
};

enum class AppLockError { Wrong, Empty, TooLong, AlreadyOn, NotOn, Io };
// "wrong", "empty", "tooLong", "alreadyOn", "notOn", "io": what the interface receives.
std::string_view text(AppLockError e);

inline constexpr std::size_t kMaxPasswordBytes = 256;

namespace applock {

// What every app-lock command answers.
struct Status {
    bool enabled = false;
    bool locked = false;
    std::string hint;
    bool broken = false;
    friend bool operator==(const Status&, const Status&) = default;
};

// Reads the whole text as a LockFile: an object with the optional members "hash" (string or null)
// and "hint" (string), or an array [hash, hint?]. Failure texts come from the JSON reader.
Result<LockFile, json::Error> parse_lock_file(std::string_view text);
// The exact file layout: {"hash": ..., "hint": ...} over three lines, no final line feed.
std::string lock_file_text(const LockFile& file);

// What a stored PHC string is before anything is hashed with it. OutOfBounds: memory, passes or
// lanes above four times what hash_password uses (77,824 KiB, 8, 4), a salt outside 8 to 64 bytes
// or a hash value outside 10 to 64 bytes. The application lock and the folder locks share it.
enum class StoredHash { Sound, Malformed, OutOfBounds };
StoredHash check_stored_hash(std::string_view phc);
inline constexpr std::string_view kHashOutOfBoundsText = "password hash parameters out of bounds";

// Checks a password against a stored PHC string (argon2id, argon2i or argon2d, version 16 or 19).
// Anything malformed, unsupported or out of bounds is a mismatch, never an error, and is not
// hashed.
bool verify_password(std::string_view phc, std::string_view password);

// Control characters dropped, at most 120 characters kept, white space trimmed at both ends.
std::string clean_hint(std::string_view hint);

// The registered lock's status; all false with an empty hint when none is registered.
Status app_lock_status(const App& app);
// The same for a lock handed over; none without a lock file.
Status app_lock_status(const AppLock* lock);

} // namespace applock

// Argon2id v19, 19,456 KiB, 2 passes, 1 lane, 16 random salt bytes, 32-byte hash, as a 97-character
// PHC string. Empty and over-long (256 bytes) passwords are refused; a failed computation is Io.
// A failing random source throws std::system_error (the job running it fails).
Result<std::string, AppLockError> hash_password(std::string_view password);

class AppLock {
    struct Private {};

public:
    static constexpr std::chrono::milliseconds kWrongDelay{800};

    // Never fails. A missing file means no password; a file that cannot be read or parsed, or
    // whose hash is out of bounds (check_stored_hash), is reported as "[applock] {path}: {error}"
    // on stderr and leaves the lock broken and locked.
    static std::shared_ptr<AppLock> load(std::filesystem::path path);

    AppLock(Private, std::filesystem::path path, LockFile file, bool broken);

    // One atomic load; consulted by every command and picture request.
    bool is_locked() const { return locked_.load(); }
    // The flag itself, for readers that keep a pointer to it (the command road's lock gate).
    const std::atomic<bool>& locked_flag() const { return locked_; }
    bool broken() const { return broken_; }
    bool has_password() const;
    // Sets the locked flag and answers its previous value (lock-now and tests).
    bool set_locked(bool locked) { return locked_.exchange(locked); }

    Result<void, AppLockError> unlock(std::string_view password);
    Result<void, AppLockError> enable(std::string_view password, std::string_view hint);
    Result<void, AppLockError> change(std::string_view old_password, std::string_view password,
                                      std::string_view hint);
    Result<void, AppLockError> disable(std::string_view password);
    // Writes the file atomically with mode 0600. Io on any failure; memory is not touched.
    Result<void, AppLockError> save(const LockFile& file) const;

    applock::Status status() const;

    // Runs one password operation while no other runs; a Wrong result costs `wrong_delay` before
    // the next operation may start. The command layer calls it on its blocking pool.
    Result<void, AppLockError> one_at_a_time(const std::function<Result<void, AppLockError>(AppLock&)>& op,
                                             std::chrono::milliseconds wrong_delay = kWrongDelay);

    const std::filesystem::path path;

    // Labels of the windows the last lock hid, for showing them again on unlock.
    std::mutex hidden_mu;
    std::vector<std::string> hidden;

private:
    mutable std::mutex file_mu_;
    LockFile file_;
    const bool broken_;
    std::atomic<bool> locked_;
    std::mutex one_at_a_time_;
};

} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::LockFile> {
    using T = kesta::app::LockFile;
    static constexpr std::string_view name = "LockFile";
    static constexpr auto fields = StaticList{opt("hash", &T::hash), dflt("hint", &T::hint)};
};

template <>
struct kesta::json::Record<kesta::app::applock::Status> {
    using T = kesta::app::applock::Status;
    static constexpr std::string_view name = "AppLockStatus";
    static constexpr auto fields = StaticList{req("enabled", &T::enabled), req("locked", &T::locked),
                                              req("hint", &T::hint), req("broken", &T::broken)};
};
