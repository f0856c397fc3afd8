/*
 * Keeps the app lock: a password hash and a hint in a settings file, and the open or locked state
 * in memory. load reads the file and decides the first state; enable, change and disable compute
 * the next content, write it to disk and only then replace the copy in memory. Passwords are
 * hashed with Argon2id and stored as one text that carries its own parameters, which are parsed
 * and bounded before they are used. file_mu_ guards the file's content, while locked_ can be read
 * and set without it.
 */
#include "library/applock.hpp"

#include "kesta/base/file_text.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/atomic_file.hpp"
#include "kesta/base/base64.hpp"
#include "kesta/base/constant_time.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/error.hpp"

#include <argon2.h>
#include <charconv>
#include <thread>
#include <unistd.h>

namespace kesta::app {
namespace fs = std::filesystem;

namespace {

// 19 * 1024 is 19456 KiB, since Argon2 counts memory in KiB. These costs go into each new hash and
// are also the base of the limits for stored ones, so lowering them can put older files out of
// bounds.
constexpr std::uint32_t kMemoryKib = 19 * 1024;
constexpr std::uint32_t kPasses = 2;
constexpr std::uint32_t kLanes = 1;
constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;

// The array form [hash, hint?]: the hash element must be there (null for none).
struct LockFileSeq {
    std::optional<std::string> hash;
    std::string hint;
};
// Either form of the file.
struct AnyLockFile {
    LockFile file;
};

} // namespace
} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::LockFileSeq> {
    using T = kesta::app::LockFileSeq;
    // Both forms use the same record name, so an error speaks of LockFile whether the file held an
    // object or an array.
    static constexpr std::string_view name = "LockFile";
    // `[]` fails because the hash is required, while an array with the hash alone reads with an
    // empty hint.
    static constexpr auto fields = StaticList{req("hash", &T::hash), dflt("hint", &T::hint)};
    static constexpr bool seq_form = true;
};

template <>
struct kesta::json::Codec<kesta::app::AnyLockFile> {
    static void read(Source& s, kesta::app::AnyLockFile& out) {
        // peek looks at the next value without consuming it, so the chosen reader still sees the
        // whole value.
        if (s.peek() == Kind::Array) {
            kesta::app::LockFileSeq seq;
            json::read(s, seq);
            out.file = {std::move(seq.hash), std::move(seq.hint)};
        } else {
            json::read(s, out.file);
        }
    }
    // Writing uses the object form, so a file that was read as an array becomes an object at the
    // next save.
    static void write(Sink& s, const kesta::app::AnyLockFile& v) { json::write(s, v.file); }
};

namespace kesta::app {

std::string_view text(AppLockError e) {
    // There is no default branch, so a compiler can warn when a new error has no text here. The
    // return after the switch covers a value outside the enum.
    switch (e) {
    case AppLockError::Wrong:
        return "wrong";
    case AppLockError::Empty:
        return "empty";
    case AppLockError::TooLong:
        return "tooLong";
    case AppLockError::AlreadyOn:
        return "alreadyOn";
    case AppLockError::NotOn:
        return "notOn";
    case AppLockError::Io:
        return "io";
    }
    return "io";
}

namespace applock {

Result<LockFile, json::Error> parse_lock_file(std::string_view text) {
    auto r = json::from_json<AnyLockFile>(text);
    if (!r)
        return fail(std::move(r.error()));
    return std::move(r->file);
}

std::string lock_file_text(const LockFile& file) {
    // Only strict paths can fail the writer; the record has none.
    return json::to_json_pretty(file).value();
}

namespace {

// The defaults stand in for what a stored text leaves out: without `v=` it is taken as version 13,
// and a missing m, t or p takes this app's own cost.
struct Phc {
    argon2_type type = Argon2_id;
    std::uint32_t version = ARGON2_VERSION_13;
    std::uint32_t m = kMemoryKib, t = kPasses, p = kLanes;
    std::vector<std::uint8_t> data, salt, hash;
};

// Accepts one spelling for each number: "0" and "19456" pass, while "", "007", "+2", "12a" and
// 4294967296, which does not fit 32 bits, are refused. from_chars stops at the first foreign
// character, hence the check that it reached the end.
std::optional<std::uint32_t> decimal(std::string_view s) {
    std::uint32_t v = 0;
    if (s.empty() || (s.size() > 1 && s.front() == '0'))
        return std::nullopt;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || ptr != s.data() + s.size())
        return std::nullopt;
    return v;
}

// Empty parts are kept, so n separators give n + 1 parts, and "a$$b" gives three. The result is
// never empty, which lets parse_phc read the first field without a check.
std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t pos = 0;
    for (;;) {
        std::size_t end = s.find(sep, pos);
        out.push_back(s.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos));
        if (end == std::string_view::npos)
            return out;
        pos = end + 1;
    }
}

// $<id>[$v=<version>][$<name>=<value>(,<name>=<value>)*]$<salt>$<hash>
std::optional<Phc> parse_phc(std::string_view text) {
    if (text.empty() || text.front() != '$')
        return std::nullopt;
    // The leading '$' is dropped so that the id is field 0.
    // "$argon2id$v=19$m=19456,t=2,p=1$salt$hash" gives five fields, and `i` marks the next one to
    // read.
    auto fields = split(text.substr(1), '$');
    std::size_t i = 0;
    Phc out;
    std::string_view id = fields[i++];
    if (id == "argon2id")
        out.type = Argon2_id;
    else if (id == "argon2i")
        out.type = Argon2_i;
    else if (id == "argon2d")
        out.type = Argon2_d;
    else
        return std::nullopt;

    // The version is optional, and `i` moves on only when it is there; otherwise the same field is
    // tried as the parameters next.
    if (i < fields.size() && fields[i].starts_with("v=")) {
        auto v = decimal(fields[i++].substr(2));
        if (!v || (*v != ARGON2_VERSION_10 && *v != ARGON2_VERSION_13))
            return std::nullopt;
        out.version = *v;
    }
    // The '=' tells parameters from a salt, because base64 without padding has no '='. A text
    // without parameters goes straight on to the salt.
    if (i < fields.size() && fields[i].find('=') != std::string_view::npos) {
        bool seen_m = false, seen_t = false, seen_p = false, seen_keyid = false, seen_data = false;
        for (std::string_view pair : split(fields[i++], ',')) {
            std::size_t eq = pair.find('=');
            if (eq == std::string_view::npos)
                return std::nullopt;
            std::string_view name = pair.substr(0, eq), value = pair.substr(eq + 1);
            // True the first time and false after that, so "m=1,m=2" is refused and does not let
            // the last value win.
            auto once = [](bool& seen) { return !std::exchange(seen, true); };
            if (name == "m" || name == "t" || name == "p") {
                auto v = decimal(value);
                bool& seen = name == "m" ? seen_m : name == "t" ? seen_t : seen_p;
                if (!v || !once(seen))
                    return std::nullopt;
                (name == "m" ? out.m : name == "t" ? out.t : out.p) = *v;
            } else if (name == "keyid") {
                // An identifier of the key only; it does not enter the computation.
                auto v = base64_decode_unpadded(value);
                if (!v || v->size() > 8 || !once(seen_keyid))
                    return std::nullopt;
            } else if (name == "data") {
                auto v = base64_decode_unpadded(value);
                if (!v || v->size() > 32 || !once(seen_data))
                    return std::nullopt;
                // Unlike keyid this is kept, because Argon2 mixes it into the hash as associated
                // data.
                out.data = std::move(*v);
            } else {
                return std::nullopt;
            }
        }
    }
    // Exactly the salt and the hash must remain, so a missing or an extra field is refused. `i`
    // never passes the size, because it advances only after a bounds check, and so the subtraction
    // cannot wrap.
    if (fields.size() - i != 2)
        return std::nullopt;
    auto salt = base64_decode_unpadded(fields[i]);
    auto hash = base64_decode_unpadded(fields[i + 1]);
    if (!salt || !hash)
        return std::nullopt;
    out.salt = std::move(*salt);
    out.hash = std::move(*hash);
    return out;
}

// A stored string is only as trustworthy as the file it came from: its costs must stay within
// kCostFactor times what hash_password spends.
constexpr std::uint32_t kCostFactor = 4;
constexpr std::size_t kMinSaltBytes = 8; // Argon2's own minimum
constexpr std::size_t kMinHashBytes = 10, kMaxHashBytes = 64;

// With a factor of 4 the limits are 77824 KiB of memory, 8 passes, 4 lanes and 64 bytes of salt.
// Costs that are too low are not caught here; argon2_ctx refuses them and verify_password then
// answers false.
bool within_bounds(const Phc& phc) {
    return phc.m <= kCostFactor * kMemoryKib && phc.t <= kCostFactor * kPasses &&
           phc.p <= kCostFactor * kLanes && phc.salt.size() >= kMinSaltBytes &&
           phc.salt.size() <= kCostFactor * kSaltBytes && phc.hash.size() >= kMinHashBytes &&
           phc.hash.size() <= kMaxHashBytes;
}

} // namespace

// The two failures are kept apart because load treats them differently: out of bounds makes the
// lock broken, while a malformed hash stays in the file and matches no password.
StoredHash check_stored_hash(std::string_view phc) {
    auto parsed = parse_phc(phc);
    if (!parsed)
        return StoredHash::Malformed;
    return within_bounds(*parsed) ? StoredHash::Sound : StoredHash::OutOfBounds;
}

bool verify_password(std::string_view phc, std::string_view password) {
    // The cheap checks come first, so an empty or overlong password costs no Argon2 run.
    if (password.empty() || password.size() > kMaxPasswordBytes)
        return false;
    auto parsed = parse_phc(phc);
    if (!parsed || !within_bounds(*parsed))
        return false;
    // The output is as long as the stored hash, because Argon2's result depends on the requested
    // length; a prefix of a longer result would not match.
    std::vector<std::uint8_t> out(parsed->hash.size());
    std::string pwd(password); // argon2_context wants a mutable buffer
    // The braces set the remaining members to zero, so no secret is mixed in and Argon2 uses its
    // own allocation.
    argon2_context ctx{};
    ctx.out = out.data();
    ctx.outlen = static_cast<std::uint32_t>(out.size());
    ctx.pwd = reinterpret_cast<std::uint8_t*>(pwd.data());
    ctx.pwdlen = static_cast<std::uint32_t>(pwd.size());
    ctx.salt = parsed->salt.data();
    ctx.saltlen = static_cast<std::uint32_t>(parsed->salt.size());
    ctx.ad = parsed->data.empty() ? nullptr : parsed->data.data();
    ctx.adlen = static_cast<std::uint32_t>(parsed->data.size());
    ctx.t_cost = parsed->t;
    ctx.m_cost = parsed->m;
    ctx.lanes = parsed->p;
    // The lanes are part of the result but the threads are not, so a hash with several lanes still
    // matches when one thread computes them all.
    ctx.threads = 1;
    ctx.version = parsed->version;
    ctx.flags = ARGON2_DEFAULT_FLAGS;
    if (argon2_ctx(&ctx, parsed->type) != ARGON2_OK)
        return false;
    // The time of the comparison must not tell how many leading bytes agree, which an ordinary
    // comparison that stops at the first difference would do.
    return constant_time_equal(out, parsed->hash);
}

std::string clean_hint(std::string_view hint) {
    std::string kept;
    std::size_t count = 0, pos = 0;
    // Counts the characters kept, not bytes and not characters read: a hint with 5 control
    // characters and 130 letters still keeps 120 letters.
    while (count < 120) {
        auto c = utf8::next(hint, pos);
        if (!c)
            break;
        // Drops the control characters 0x00 to 0x1F and 0x7F to 0x9F, line breaks and tabs among
        // them, so the hint stays on one line.
        if (*c < 0x20 || (*c >= 0x7F && *c <= 0x9F))
            continue;
        utf8::append(kept, *c);
        ++count;
    }
    // Trimming comes after the cut, so spaces at either end use up some of the 120 and the result
    // can be shorter.
    return std::string(utf8::trim(kept));
}

Status app_lock_status(const App& app) {
    return app_lock_status(app.state<AppLock>().get());
}

Status app_lock_status(const AppLock* lock) {
    // An App that manages no lock gets the default status and not an error.
    if (!lock)
        return {};
    return lock->status();
}

} // namespace applock

Result<std::string, AppLockError> hash_password(std::string_view password) {
    if (password.empty())
        return fail(AppLockError::Empty);
    if (password.size() > kMaxPasswordBytes)
        return fail(AppLockError::TooLong);
    // A fresh salt for each call, so the same password gives a different text each time and two
    // stored texts cannot be compared to find equal passwords.
    std::uint8_t salt[kSaltBytes];
    // Without random bytes there is no usable salt, so this throws and does not go on with
    // whatever the buffer holds. It is the one failure here that does not come back as a Result.
    if (::getentropy(salt, sizeof salt) != 0)
        throw std::system_error(last_os_error(), "random source");
    std::size_t len = argon2_encodedlen(kPasses, kMemoryKib, kLanes, kSaltBytes, kHashBytes, Argon2_id);
    std::string encoded(len, '\0');
    int rc = argon2id_hash_encoded(kPasses, kMemoryKib, kLanes, password.data(), password.size(), salt,
                                   sizeof salt, kHashBytes, encoded.data(), encoded.size());
    if (rc != ARGON2_OK)
        return fail(AppLockError::Io);
    // argon2_encodedlen counts the terminating zero, so the string is cut at that zero; otherwise
    // the extra byte would end up in the JSON.
    encoded.resize(std::strlen(encoded.c_str()));
    return encoded;
}

AppLock::AppLock(Private, fs::path p, LockFile file, bool broken)
    : path(std::move(p)), file_(std::move(file)), broken_(broken), locked_(broken || file_.hash.has_value()) {
}

// A missing file is the normal state of an app without a lock and starts open. Any other read or
// parse failure starts broken and locked, because a damaged file must not remove the lock.
std::shared_ptr<AppLock> AppLock::load(fs::path path) {
    auto text = read_file_text(path);
    if (!text) {
        if (text.error() == std::errc::no_such_file_or_directory)
            return std::make_shared<AppLock>(Private{}, std::move(path), LockFile{}, false);
        diag("applock", "{}: {}", path.string(), core::IoError{text.error(), {}}.text());
        return std::make_shared<AppLock>(Private{}, std::move(path), LockFile{}, true);
    }
    auto parsed = applock::parse_lock_file(*text);
    if (!parsed) {
        diag("applock", "{}: {}", path.string(), parsed.error().message);
        return std::make_shared<AppLock>(Private{}, std::move(path), LockFile{}, true);
    }
    // A hash that asks for more work than this application ever stores is damage (or a trap), and
    // is never computed.
    if (parsed->hash && applock::check_stored_hash(*parsed->hash) == applock::StoredHash::OutOfBounds) {
        diag("applock", "{}: {}", path.string(), applock::kHashOutOfBoundsText);
        return std::make_shared<AppLock>(Private{}, std::move(path), LockFile{}, true);
    }
    // A sound hash starts the app locked, and a file whose hash is null starts it open.
    return std::make_shared<AppLock>(Private{}, std::move(path), std::move(*parsed), false);
}

bool AppLock::has_password() const {
    std::lock_guard lk(file_mu_);
    return file_.hash.has_value();
}

Result<void, AppLockError> AppLock::unlock(std::string_view password) {
    // A broken lock has no hash to compare with, and without this check the missing hash would
    // count as "no password" below and open the app.
    if (broken_)
        return fail(AppLockError::Wrong);
    // The hash is copied so that file_mu_ is free while Argon2 runs; status and has_password then
    // need not wait for an unlock.
    std::optional<std::string> hash;
    {
        std::lock_guard lk(file_mu_);
        hash = file_.hash;
    }
    // Without a hash there is nothing to check, so any password opens the lock.
    if (hash && !applock::verify_password(*hash, password))
        return fail(AppLockError::Wrong);
    locked_.store(false);
    return {};
}

Result<void, AppLockError> AppLock::enable(std::string_view password, std::string_view hint) {
    // Held through hashing and saving, so two calls cannot both find the lock off and overwrite
    // each other.
    std::lock_guard lk(file_mu_);
    if (file_.hash)
        return fail(AppLockError::AlreadyOn);
    auto hash = hash_password(password);
    if (!hash)
        return fail(hash.error());
    LockFile next{std::move(*hash), applock::clean_hint(hint)};
    // Disk first, memory second: when the write fails, file_ still holds the old content and the
    // caller gets Io. On success locked_ is left alone, so turning the lock on does not close the
    // app at once.
    if (auto r = save(next); !r)
        return r;
    file_ = std::move(next);
    return {};
}

Result<void, AppLockError> AppLock::change(std::string_view old_password, std::string_view password,
                                           std::string_view hint) {
    std::lock_guard lk(file_mu_);
    if (!file_.hash)
        return fail(AppLockError::NotOn);
    // The new password is checked before the old one, so an empty or overlong one is reported as
    // such without the cost of verifying, and also when the old password is wrong.
    if (password.empty())
        return fail(AppLockError::Empty);
    if (password.size() > kMaxPasswordBytes)
        return fail(AppLockError::TooLong);
    if (!applock::verify_password(*file_.hash, old_password))
        return fail(AppLockError::Wrong);
    auto hash = hash_password(password);
    if (!hash)
        return fail(hash.error());
    LockFile next{std::move(*hash), applock::clean_hint(hint)};
    if (auto r = save(next); !r)
        return r;
    file_ = std::move(next);
    return {};
}

Result<void, AppLockError> AppLock::disable(std::string_view password) {
    std::lock_guard lk(file_mu_);
    if (!file_.hash)
        return fail(AppLockError::NotOn);
    if (!applock::verify_password(*file_.hash, password))
        return fail(AppLockError::Wrong);
    // Turning off stores a record without a hash and does not delete the file; the hint goes with
    // it.
    LockFile next{};
    if (auto r = save(next); !r)
        return r;
    file_ = std::move(next);
    // Opened only after the save, so a failed write leaves the app as locked as it was.
    locked_.store(false);
    return {};
}

Result<void, AppLockError> AppLock::save(const LockFile& file) const {
    // The hash is a secret: the file is private from its first byte.
    if (!write_file_atomic(path, applock::lock_file_text(file), 0600))
        return fail(AppLockError::Io);
    return {};
}

applock::Status AppLock::status() const {
    // The hash and the hint are read under one lock, so the answer never mixes the hint of one
    // password with the state of another.
    std::lock_guard lk(file_mu_);
    return {broken_ || file_.hash.has_value(), locked_.load(), file_.hint, broken_};
}

Result<void, AppLockError>
AppLock::one_at_a_time(const std::function<Result<void, AppLockError>(AppLock&)>& op,
                       std::chrono::milliseconds wrong_delay) {
    // This mutex is separate from file_mu_, because `op` calls methods that take file_mu_
    // themselves and a std::mutex must not be locked twice by one thread.
    std::lock_guard lk(one_at_a_time_);
    auto r = op(*this);
    // The wait happens with the mutex still held, so wrong attempts made in parallel queue up:
    // three of them with a delay of 500 ms take at least 1.5 seconds. Other errors and successes
    // return without a delay.
    if (!r && r.error() == AppLockError::Wrong)
        std::this_thread::sleep_for(wrong_delay);
    return r;
}

} // namespace kesta::app
