/*
 * Drives the application lock from its stored text up to the live object: which file contents
 * count as no password, as a set lock or as damage, which hash strings verify, and how enabling,
 * unlocking, changing and disabling move memory and file together. The file-based tests load an
 * AppLock from a path in their own temporary directory and mostly compare the whole Status, whose
 * values stand in the order enabled, locked, hint, broken. One real hash, made on first use, is
 * shared between tests, so each check that expects it to open uses the same password text. The
 * last test covers the queue that password operations pass through and the delay after a wrong
 * password.
 */
#include "library/applock.hpp"

#include "kesta/app/app.hpp"
#include "shell_test_support.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <sys/stat.h>
#include <thread>

namespace fs = std::filesystem;
using kesta::app::AppLock;
using kesta::app::AppLockError;
using kesta::app::LockFile;
using kesta::app::applock::Status;
using kesta::app::testing::read_file;
using kesta::app::testing::write_file;
namespace applock = kesta::app::applock;

namespace {

// Made once: each hash costs 19 MiB and two passes.
const std::string& stored_hash() {
    // The initialiser runs on the first call only and the string lives until the program ends, so
    // callers may keep the reference instead of a copy.
    static const std::string h = kesta::app::hash_password("mật khẩu").value();
    return h;
}

// Nothing is escaped: a quote or backslash in either argument would end up raw in the JSON, so
// pass only text without them. The doubled braces are fmt's way of writing one literal brace.
std::string lock_json(const std::string& hash, std::string_view hint) {
    return fmt::format(R"({{"hash":"{}","hint":"{}"}})", hash, hint);
}

} // namespace

TEST(AppLock, LoadReadsEveryFileShapeAndFailsClosed) {
    kesta::TempDir dir("kesta-lock");
    struct Case {
        std::string name;
        std::optional<std::string> content; // none: no file
        Status want;
        bool reported;
    };
    // Off and open: the result both for a missing file and for one that says there is no password.
    const Status none{false, false, "", false};
    // Damage reads as enabled and locked with an empty hint, so ruining the file cannot switch the
    // lock off.
    const Status broken{true, true, "", true};
    // A missing key and an explicit null are not the same: a missing hint reads as empty, but
    // "hint":null is damage, while the hash may be missing or null. The array form gives hash and
    // hint by position, so [null] means no password, whereas [] lacks its first element and is
    // damage.
    const Case cases[] = {
        {"absent", std::nullopt, none, false},
        {"empty", "", broken, true},
        {"truncated", "{", broken, true},
        {"empty array", "[]", broken, true},
        {"not an object", "\"x\"", broken, true},
        {"empty object", "{}", none, false},
        {"null hash", R"({"hash":null})", none, false},
        {"null hint", R"({"hash":null,"hint":null})", broken, true},
        {"hash twice", R"({"hash":null,"hash":null})", broken, true},
        {"hash set", lock_json(stored_hash(), "sinh nhật"), {true, true, "sinh nhật", false}, false},
        {"other keys", R"({"x":1,"hint":"h"})", {false, false, "h", false}, false},
        {"trailing text", lock_json(stored_hash(), "h") + " x", broken, true},
        {"array form", fmt::format(R"(["{}","h"])", stored_hash()), {true, true, "h", false}, false},
        {"array of one null", "[null]", none, false},
    };
    for (const auto& c : cases) {
        fs::path path = dir / (c.name + ".json");
        // An empty string still writes a file of zero bytes, which must come out as damage; only
        // nullopt leaves the path without a file.
        if (c.content)
            write_file(path, *c.content);
        ::testing::internal::CaptureStderr();
        auto lock = AppLock::load(path);
        std::string err = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(lock->status(), c.want) << c.name;
        EXPECT_EQ(lock->is_locked(), c.want.locked) << c.name;
        if (c.reported) {
            EXPECT_TRUE(err.starts_with("[applock] " + path.string() + ": ")) << c.name << ": " << err;
            // One newline means one report per load, however many things are wrong with the
            // content.
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << c.name << ": " << err;
        } else {
            EXPECT_EQ(err, "") << c.name;
        }
        EXPECT_EQ(fs::exists(path), c.content.has_value()) << "loading creates nothing";
    }

    // A file that exists but cannot be read at all.
    fs::create_directories(dir / "app-lock.json");
    ::testing::internal::CaptureStderr();
    // A directory under the lock file's name makes the read fail with EISDIR, which is 21 on
    // Linux. Only a path that does not exist may count as "no password"; any other read failure
    // has to stay locked.
    auto lock = AppLock::load(dir / "app-lock.json");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[applock] " + (dir / "app-lock.json").string() + ": Is a directory (os error 21)\n");
    EXPECT_EQ(lock->status(), broken);
    EXPECT_EQ(lock->unlock(""), kesta::fail(AppLockError::Wrong)) << "a broken lock never opens";
    EXPECT_TRUE(lock->is_locked());
}

TEST(AppLock, HashIsAnArgon2idPhcStringThatVerifies) {
    const std::string& h = stored_hash();
    // The prefix up to the '$' before the salt is 31 characters, then come 22 of salt (16 bytes),
    // a '$' and 43 of hash (32 bytes): 31 + 22 + 1 + 43 = 97.
    EXPECT_EQ(h.size(), 97u);
    EXPECT_TRUE(h.starts_with("$argon2id$v=19$m=19456,t=2,p=1$")) << h;
    EXPECT_TRUE(applock::verify_password(h, "mật khẩu"));
    // A trailing space makes a different password: nothing is trimmed, unlike in the hint.
    EXPECT_FALSE(applock::verify_password(h, "mật khẩu "));
    EXPECT_FALSE(applock::verify_password(h, ""));

    EXPECT_EQ(kesta::app::hash_password(""), kesta::fail(AppLockError::Empty));
    // One byte over the limit; the lifecycle test below enables a password of exactly 256 bytes.
    EXPECT_EQ(kesta::app::hash_password(std::string(257, 'a')), kesta::fail(AppLockError::TooLong));
    // 86 three-byte characters are 258 bytes.
    std::string wide;
    for (int i = 0; i < 86; ++i)
        wide += "ả";
    // Counted in characters this text would pass with 86, so the limit has to be taken on the
    // UTF-8 bytes.
    EXPECT_EQ(kesta::app::hash_password(wide), kesta::fail(AppLockError::TooLong));
}

// Variant, version and costs must come from the stored string and not from the values used for new
// hashes; otherwise a stored hash would stop verifying as soon as those values change.
TEST(AppLock, VerifyReadsOtherArgon2ParametersAndRefusesMalformedStrings) {
    // Reference strings of the Argon2 test suite (password "password", salt "somesalt").
    EXPECT_TRUE(applock::verify_password(
        "$argon2i$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$wWKIMhR9lyDFvRz9YTZweHKfbftvj+qf+YFY4NeBbtA", "password"));
    EXPECT_TRUE(applock::verify_password(
        "$argon2id$v=19$m=65536,t=2,p=1$c29tZXNhbHQ$CTFhFdXPJO1aFaMaO6Mm5c8y7cJHAph8ArZWb2GRPPc",
        "password"));
    // Version 16 written out, and the same string without a version (which reads as 19, so fails).
    const std::string v16 =
        "$argon2i$v=16$m=256,t=2,p=1$c29tZXNhbHQ$/U3YPXYsSb3q9XxHvc0MLxur+GP960kN9j7emXX8zwY";
    EXPECT_TRUE(applock::verify_password(v16, "password"));
    EXPECT_FALSE(applock::verify_password(
        "$argon2i$m=256,t=2,p=1$c29tZXNhbHQ$/U3YPXYsSb3q9XxHvc0MLxur+GP960kN9j7emXX8zwY", "password"));

    // Each refused string below is the good one with one fault, so each fails for that fault alone:
    // the good parts put back together verify.
    const std::string& good = stored_hash();
    const std::string params = "$argon2id$v=19$m=19456,t=2,p=1";
    ASSERT_TRUE(good.starts_with(params + "$"));
    const std::string salt_and_hash = good.substr(params.size()); // "$<salt>$<hash>"
    const std::string salt = salt_and_hash.substr(0, salt_and_hash.rfind('$'));
    const std::string hash = salt_and_hash.substr(salt_and_hash.rfind('$'));
    // Each piece keeps its leading '$', hence the 1 +. Unpadded base64 turns 16 bytes into 22
    // characters and 32 bytes into 43.
    ASSERT_EQ(salt.size(), 1u + 22u);
    ASSERT_EQ(hash.size(), 1u + 43u);
    ASSERT_TRUE(applock::verify_password(params + salt + hash, "mật khẩu"));
    // An unknown parameter (q=3) or a repeated one (p=1,p=1) is refused, not skipped. With params
    // + hash the 43 characters stand where the salt belongs and nothing follows them. The last
    // entry keeps '$' and 11 characters, 66 bits, which hold 8 whole bytes.
    const std::string refused[] = {
        "",
        "plain text",
        "$argon2x$v=19$m=19456,t=2,p=1" + salt_and_hash,
        "$argon2id$v=18$m=19456,t=2,p=1" + salt_and_hash,
        "$argon2id$v=19$m=19456,t=2,p=1,q=3" + salt_and_hash,
        "$argon2id$v=19$m=19456,t=2,p=1,p=1" + salt_and_hash,
        "$argon2id$v=19$m=7,t=2,p=1" + salt_and_hash, // memory below 8 KiB per lane
        "$argon2id$v=19$m=19456,t=0,p=1" + salt_and_hash,
        params + "$c29tZQ" + hash,                             // 4-byte salt
        params + salt,                                         // no hash
        params + hash,                                         // no salt
        params + salt_and_hash + "$extra",                     // a field too many
        params + salt + hash.substr(0, hash.size() - 1) + "=", // padding
        params + salt + "$" + std::string(43, '*'),            // not base64
        params + salt + hash.substr(0, 1 + 11),                // hash value of 8 bytes
    };
    for (const auto& s : refused)
        EXPECT_FALSE(applock::verify_password(s, "mật khẩu")) << s;
    EXPECT_FALSE(applock::verify_password(good, std::string(257, 'a'))) << "over-long never hashed";
}

// check_stored_hash separates three results: Sound may be hashed, OutOfBounds is well formed but
// asks for too much or has a salt or hash of a refused length, Malformed does not parse. The
// difference matters on loading, where only the middle one counts as damage.
TEST(AppLock, StoredCostsAreBoundedBeforeAnyHashing) {
    using applock::StoredHash;
    const std::string& good = stored_hash();
    // "$argon2id$v=19$m=19456,t=2,p=1$" + 22 characters of salt + "$" + 43 of hash.
    const std::string salt = good.substr(good.rfind('$') - 22, 22);
    const std::string hash = good.substr(good.rfind('$') + 1);
    auto phc = [](std::string_view params, std::string_view s, std::string_view h) {
        // fmt gives '$' no meaning, so each "${}" writes the field separator and then one
        // argument.
        return fmt::format("$argon2id$v=19${}${}${}", params, s, h);
    };
    // All zero bytes in PHC base64: 'A' * n decodes to n * 6 / 8 bytes.
    auto zeros = [](std::size_t chars) { return std::string(chars, 'A'); };
    // The rows sit on both sides of each upper bound: memory 77824 and 77825, passes 8 and 9,
    // lanes 4 and 5, salt and hash 64 and 65 bytes. 86 characters carry 516 bits, so 64 whole
    // bytes; 87 carry 522 bits, so 65. The value 4294967295 is the largest that fits 32 bits: it
    // still parses and is therefore OutOfBounds, not Malformed.
    const struct {
        std::string phc;
        StoredHash want;
    } cases[] = {
        {good, StoredHash::Sound},
        {phc("m=77824,t=8,p=4", salt, hash), StoredHash::Sound},
        {phc("m=77825,t=2,p=1", salt, hash), StoredHash::OutOfBounds},
        {phc("m=19456,t=9,p=1", salt, hash), StoredHash::OutOfBounds},
        {phc("m=19456,t=2,p=5", salt, hash), StoredHash::OutOfBounds},
        {phc("m=4294967295,t=4294967295,p=1", salt, hash), StoredHash::OutOfBounds},
        {phc("m=19456,t=2,p=1", "c29tZXNhbHQ", hash), StoredHash::Sound},   // 8-byte salt
        {phc("m=19456,t=2,p=1", "c29tZQ", hash), StoredHash::OutOfBounds},  // 4 bytes
        {phc("m=19456,t=2,p=1", zeros(86), hash), StoredHash::Sound},       // 64 bytes
        {phc("m=19456,t=2,p=1", zeros(87), hash), StoredHash::OutOfBounds}, // 65 bytes
        {phc("m=19456,t=2,p=1", salt, zeros(86)), StoredHash::Sound},
        {phc("m=19456,t=2,p=1", salt, zeros(87)), StoredHash::OutOfBounds},
        {phc("m=19456,t=2,p=1", salt, zeros(12)), StoredHash::OutOfBounds}, // 9 bytes
        {"plain text", StoredHash::Malformed},
        {phc("m=19456,t=2,p=1,q=1", salt, hash), StoredHash::Malformed},
    };
    for (const auto& c : cases)
        EXPECT_EQ(applock::check_stored_hash(c.phc), c.want) << c.phc;

    // Hashing these would run for hours: the answer comes without it.
    EXPECT_FALSE(applock::verify_password(phc("m=19456,t=4000000000,p=1", salt, hash), "mật khẩu"));
    // Argon2 counts memory in KiB, so this string asks for about 4 TiB; the bounds have to be
    // checked before anything is allocated.
    EXPECT_FALSE(applock::verify_password(phc("m=4294967295,t=2,p=1", salt, hash), "mật khẩu"));

    // In the lock file such a hash is damage: broken and locked, reported once, never unlocked.
    kesta::TempDir dir("kesta-lock");
    const fs::path path = dir / "app-lock.json";
    // Nine passes is one above the bound of 8; the rest of the string is in order, so the pass
    // count alone makes the file damaged.
    write_file(path, lock_json(phc("m=19456,t=9,p=1", salt, hash), "h"));
    ::testing::internal::CaptureStderr();
    auto lock = AppLock::load(path);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "[applock] " + path.string() + ": password hash parameters out of bounds\n");
    // The file's hint "h" is dropped along with the hash: a broken lock shows no hint.
    EXPECT_EQ(lock->status(), (Status{true, true, "", true}));
    EXPECT_EQ(lock->unlock("mật khẩu"), kesta::fail(AppLockError::Wrong));
    // A hash that is no PHC string at all leaves the lock set and locked, not broken.
    write_file(path, lock_json("plain text", "h"));
    // Here the hint survives and broken stays false, yet the lock cannot be opened with a
    // password, since verify_password refuses "plain text" whatever is typed.
    EXPECT_EQ(AppLock::load(path)->status(), (Status{true, true, "h", false}));
}

TEST(AppLock, CleanHintDropsControlsKeeps120AndTrims) {
    EXPECT_EQ(applock::clean_hint(" a\tb "), "ab");
    EXPECT_EQ(applock::clean_hint(std::string(200, 'x')), std::string(120, 'x'));
    // The cut to 120 characters comes before the trim: 10 spaces and 110 letters are kept, then
    // the spaces go, which leaves 110. Trimming first would give 120.
    EXPECT_EQ(applock::clean_hint(std::string(10, ' ') + std::string(120, 'y')), std::string(110, 'y'));
    // The bytes c2 85 are U+0085 in UTF-8, a control character above ASCII, and 7f is DEL. Both
    // must go as whole characters, so a test for bytes below 0x20 would not be enough.
    EXPECT_EQ(applock::clean_hint("\xc2\x85q\x7f"), "q");
    EXPECT_EQ(applock::clean_hint("   "), "");
}

TEST(AppLock, PasswordLifecycleWritesTheExactFile) {
    kesta::TempDir dir("kesta-lock");
    const fs::path path = dir / "app-lock.json";
    auto lock = AppLock::load(path);
    EXPECT_TRUE(lock->unlock("anything")) << "no password: unlock passes";
    EXPECT_FALSE(fs::exists(path));

    EXPECT_EQ(lock->change("a", "b", ""), kesta::fail(AppLockError::NotOn));
    EXPECT_EQ(lock->disable("a"), kesta::fail(AppLockError::NotOn));
    // An unusable password is refused before anything is stored, so the lock is still off when the
    // valid one is set below.
    EXPECT_EQ(lock->enable("", "h"), kesta::fail(AppLockError::Empty));
    EXPECT_EQ(lock->enable(std::string(257, 'a'), "h"), kesta::fail(AppLockError::TooLong));

    const std::string pw256(256, 'p');
    ASSERT_TRUE(lock->enable(pw256, " mèo\tnhà "));
    EXPECT_EQ(lock->status(), (Status{true, false, "mèonhà", false})) << "enabling does not lock";
    auto file = applock::parse_lock_file(read_file(path));
    ASSERT_TRUE(file);
    // Pins the file byte for byte: two-space indent, no newline at the end, and the hint as
    // cleaned, with its tab dropped and its ends trimmed.
    EXPECT_EQ(read_file(path), "{\n  \"hash\": \"" + *file->hash + "\",\n  \"hint\": \"mèonhà\"\n}");
    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Only the owner may read or write the file, as it holds the password hash. The mask 0777
    // strips the file type bits from st_mode.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(lock->enable("x", ""), kesta::fail(AppLockError::AlreadyOn));

    // The lock was open before this call, which answers false; the is_locked check after the
    // failed unlock shows that it did close.
    EXPECT_FALSE(lock->set_locked(true));
    EXPECT_EQ(lock->unlock("wrong"), kesta::fail(AppLockError::Wrong));
    EXPECT_TRUE(lock->is_locked());
    EXPECT_TRUE(lock->unlock(pw256));
    EXPECT_FALSE(lock->is_locked());

    EXPECT_EQ(lock->change("wrong", "", ""), kesta::fail(AppLockError::Empty))
        << "checked before the old one";
    EXPECT_EQ(lock->change("wrong", "new", ""), kesta::fail(AppLockError::Wrong));
    ASSERT_TRUE(lock->change(pw256, "new", "gợi ý"));
    // A second object read from the same path sees the saved change and starts locked, while
    // `lock` itself stays open.
    EXPECT_EQ(AppLock::load(path)->status(), (Status{true, true, "gợi ý", false})) << "a new start is locked";

    // After the change the former password no longer counts, not even for switching the lock off.
    EXPECT_EQ(lock->disable(pw256), kesta::fail(AppLockError::Wrong));
    ASSERT_TRUE(lock->disable("new"));
    // Disabling keeps the file and writes a null hash, which the next load reads as no password.
    EXPECT_EQ(read_file(path), "{\n  \"hash\": null,\n  \"hint\": \"\"\n}");
    EXPECT_EQ(lock->status(), (Status{false, false, "", false}));
}

TEST(AppLock, FailedSaveLeavesMemoryAndFileAsTheyWere) {
    kesta::TempDir dir("kesta-lock");
    // The parent folder does not exist and saving does not create it, so the write is sure to
    // fail.
    const fs::path path = dir / "missing-folder" / "app-lock.json";
    auto lock = AppLock::load(path);
    EXPECT_EQ(lock->enable("pw", "h"), kesta::fail(AppLockError::Io));
    // Memory may follow only a save that succeeded. Otherwise the lock would appear on now and be
    // gone at the next start, with no file behind it.
    EXPECT_EQ(lock->status(), (Status{false, false, "", false}));
    EXPECT_FALSE(fs::exists(path.parent_path()));
}

TEST(AppLock, StatusWithoutARegisteredLockIsAllOff) {
    kesta::app::App app(std::make_shared<kesta::app::QueueLoop>(),
                        std::make_shared<kesta::app::RecordingServices>());
    // Asking before a lock is registered is allowed and gives the all-off status instead of
    // failing.
    EXPECT_EQ(applock::app_lock_status(app), (Status{false, false, "", false}));
    kesta::TempDir dir("kesta-lock");
    write_file(dir / "app-lock.json", lock_json(stored_hash(), "h"));
    app.manage(AppLock::load(dir / "app-lock.json"));
    EXPECT_EQ(applock::app_lock_status(app), (Status{true, true, "h", false}));
    // Fixes the member names and their order in the JSON form of the status.
    EXPECT_EQ(kesta::json::to_json(applock::app_lock_status(app)).value(),
              R"({"enabled":true,"locked":true,"hint":"h","broken":false})");
}

TEST(AppLock, PasswordOperationsRunOneAtATimeAndPayForAWrongOne) {
    kesta::TempDir dir("kesta-lock");
    auto lock = AppLock::load(dir / "app-lock.json");
    std::promise<void> entered, release;
    std::atomic<bool> second_ran{false};
    std::thread first([&] {
        lock->one_at_a_time([&](AppLock&) -> kesta::Result<void, AppLockError> {
            entered.set_value();
            // Keeps the first operation inside its turn until the main thread releases it, with
            // the second thread already created by then.
            release.get_future().wait();
            EXPECT_FALSE(second_ran.load()) << "the second operation waited";
            return {};
        });
    });
    // Waiting here makes sure that the first operation holds the turn before the second thread
    // exists; without it either could go first.
    entered.get_future().wait();
    std::thread second([&] {
        lock->one_at_a_time([&](AppLock&) -> kesta::Result<void, AppLockError> {
            second_ran = true;
            return {};
        });
    });
    release.set_value();
    first.join();
    second.join();
    EXPECT_TRUE(second_ran.load());

    // The operation answers Wrong at once without hashing, so the 30 ms can come only from the
    // delay passed as second argument. steady_clock is used because the wall clock may be set back
    // meanwhile.
    auto start = std::chrono::steady_clock::now();
    auto r = lock->one_at_a_time(
        [](AppLock&) { return kesta::Result<void, AppLockError>(kesta::fail(AppLockError::Wrong)); },
        std::chrono::milliseconds(30));
    EXPECT_EQ(r, kesta::fail(AppLockError::Wrong));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(30));
}
