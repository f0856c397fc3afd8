#include "kesta/base/log.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/memory_store.hpp"
#include "kesta/cloud/store.hpp"
#include "kesta/platform/secrets.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace kesta::cloud;
namespace memtest = kesta::cloud::testing;
namespace secrets = kesta::platform::secrets;

std::optional<std::string> text_of(const kesta::Result<std::optional<kesta::SecretString>, CloudError>& r) {
    if (!r || !*r)
        return std::nullopt;
    return std::string((*r)->view());
}

using kesta::log::testing::LogCapture;

TEST(SecretStore, KeychainStoreOverTheSecretItems) {
    secrets::FakeSecretItems items;
    KeychainStore store("com.zelvik.kesta.dorsk-codes", "0123456789abcdef/7/1700000000000", items);

    auto nothing = store.load();
    ASSERT_TRUE(nothing);
    EXPECT_FALSE(*nothing);
    EXPECT_TRUE(store.remove()); // a missing item is removed without fuss

    ASSERT_TRUE(store.save("first"));
    ASSERT_TRUE(store.save("second"));
    EXPECT_EQ(items.size(), 1u);
    EXPECT_EQ(text_of(store.load()), "second");
    EXPECT_EQ(items.item(store.service(), store.account())->label, "Zelvik – mã album Zelvik Dorsk");

    // An empty text is stored, and is not the same as nothing.
    ASSERT_TRUE(store.save(""));
    auto empty = store.load();
    ASSERT_TRUE(empty && *empty);
    EXPECT_TRUE((*empty)->empty());

    ASSERT_TRUE(store.remove());
    EXPECT_FALSE(*store.load());
    EXPECT_EQ(items.size(), 0u);
}

TEST(SecretStore, LabelsFollowTheService) {
    secrets::FakeSecretItems items;
    const std::pair<const char*, const char*> cases[] = {
        {"com.zelvik.kesta.dorsk", "Zelvik – Zelvik Dorsk"},
        {"com.zelvik.kesta.dorsk-codes", "Zelvik – mã album Zelvik Dorsk"},
        {"com.zelvik.kesta.google-drive", "Zelvik – Google Drive"},
        {"com.zelvik.kesta.DORSK", "Zelvik – Google Drive"},
    };
    for (const auto& [service, label] : cases) {
        ASSERT_TRUE(KeychainStore(service, "default", items).save("{}"));
        EXPECT_EQ(items.item(service, "default")->label, label) << service;
    }
}

TEST(SecretStore, FailuresAreKeychainErrorsAndTheCauseIsLogged) {
    secrets::FakeSecretItems items;
    KeychainStore store("com.zelvik.kesta.dorsk", "default", items);
    ASSERT_TRUE(store.save("kept"));

    LogCapture log;
    items.fail_with(secrets::Operation::Lookup,
                    secrets::Failure{secrets::Operation::Lookup, 2, "The name is not activatable"});
    items.fail_with(
        secrets::Operation::Store,
        secrets::Failure{secrets::Operation::Store, 5, "Cannot create an item in a locked collection"});
    items.fail_with(secrets::Operation::Clear, secrets::Failure{secrets::Operation::Clear, 13, "denied"});
    EXPECT_EQ(store.load().error(), CloudError(CloudError::Keychain{"keyring đọc lỗi (mã 2)"}));
    EXPECT_EQ(store.save("new").error(), CloudError(CloudError::Keychain{"keyring ghi lỗi (mã 5)"}));
    EXPECT_EQ(store.remove().error(), CloudError(CloudError::Keychain{"keyring xoá lỗi (mã 13)"}));
    EXPECT_EQ(store.remove().error().display_text(), "lỗi kho khoá bảo mật: keyring xoá lỗi (mã 13)");

    // What the user can mend keeps its reason, and says it.
    using Reason = CloudError::Keychain::Reason;
    const struct {
        secrets::Reason given;
        Reason kept;
        const char* text;
    } reasons[] = {
        {secrets::Reason::Locked, Reason::Locked,
         "lỗi kho khoá bảo mật: keyring đọc lỗi (keyring đang khoá)"},
        {secrets::Reason::NoService, Reason::NoService,
         "lỗi kho khoá bảo mật: keyring đọc lỗi (không có dịch vụ keyring)"},
        {secrets::Reason::NoKeyring, Reason::NoKeyring,
         "lỗi kho khoá bảo mật: keyring đọc lỗi (chưa có keyring mặc định)"},
    };
    for (const auto& r : reasons) {
        items.fail_with(secrets::Operation::Lookup,
                        secrets::Failure{secrets::Operation::Lookup, 2, "x", r.given});
        const CloudError e = store.load().error();
        EXPECT_EQ(e.display_text(), r.text);
        ASSERT_TRUE(e.is<CloudError::Keychain>());
        EXPECT_EQ(e.get<CloudError::Keychain>()->reason, r.kept) << r.text;
    }

    const auto lines = log.lines();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[0].level, kesta::log::Level::Warn);
    EXPECT_EQ(lines[0].target, "kesta_cloud::store");
    EXPECT_NE(lines[0].message.find("The name is not activatable"), std::string::npos);
    EXPECT_NE(lines[1].message.find("locked collection"), std::string::npos);

    // The failed save left the item as it was.
    items.fail_with(secrets::Operation::Lookup, std::nullopt);
    EXPECT_EQ(text_of(store.load()), "kept");
}

TEST(SecretStore, StoredBytesThatAreNotUtf8FailToLoad) {
    secrets::FakeSecretItems items;
    ASSERT_TRUE(items.store("com.zelvik.kesta.dorsk", "default", "x", "\xff\xfe"));
    KeychainStore store("com.zelvik.kesta.dorsk", "default", items);
    EXPECT_EQ(store.load().error(), CloudError(CloudError::Keychain{"dữ liệu keyring không phải UTF-8"}));
}

TEST(SecretStore, SystemStoreItemKeepsItsNames) {
    auto store = system_store_item("com.zelvik.kesta.google-drive", "default");
    auto* keychain = dynamic_cast<KeychainStore*>(store.get());
    ASSERT_NE(keychain, nullptr);
    EXPECT_EQ(keychain->service(), "com.zelvik.kesta.google-drive");
    EXPECT_EQ(keychain->account(), "default");
}

TEST(SecretStore, MemoryStoreSwitches) {
    memtest::MemoryStore store;
    ASSERT_TRUE(store.save("v"));
    store.item().fail_load = true;
    EXPECT_TRUE(store.load().error().is<CloudError::Keychain>());
    store.item().fail_save = true;
    EXPECT_FALSE(store.save("w"));
    store.item().fail_delete = true;
    EXPECT_FALSE(store.remove());
    store.item().fail_load = false;
    EXPECT_EQ(text_of(store.load()), "v");
}

TEST(AccessCodes, SetTrimsAndBlankDeletes) {
    memtest::MemoryItems memory;
    const AccessCodes codes = memory.access_codes();
    const std::string key = "0123456789abcdef/7/1700000000000";

    ASSERT_TRUE(codes.set(key, " abc "));
    EXPECT_EQ(memory.stored(key), "abc");
    EXPECT_EQ(text_of(codes.get(key)), "abc");
    ASSERT_TRUE(codes.set(key, "\u00a0xyz\u3000"));
    EXPECT_EQ(memory.stored(key), "xyz");

    ASSERT_TRUE(codes.set(key, "   "));
    EXPECT_EQ(memory.stored(key), std::nullopt);
    ASSERT_TRUE(codes.set(key, std::nullopt)); // nothing there: still success
    ASSERT_TRUE(codes.set(key, "abc"));
    ASSERT_TRUE(codes.set(key, std::nullopt));
    EXPECT_EQ(memory.stored(key), std::nullopt);
    auto none = codes.get(key);
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
}

TEST(AccessCodes, AccountsNeverShareACode) {
    memtest::MemoryItems memory;
    const AccessCodes codes = memory.access_codes();
    ASSERT_TRUE(codes.set("0123456789abcdef/7/1700000000000", "one"));
    ASSERT_TRUE(codes.set("fedcba9876543210/7/1700000000000", "two"));
    ASSERT_TRUE(codes.set("0123456789abcdef/7/1700000000001", "three"));
    EXPECT_EQ(text_of(codes.get("0123456789abcdef/7/1700000000000")), "one");
    EXPECT_EQ(text_of(codes.get("fedcba9876543210/7/1700000000000")), "two");
    EXPECT_EQ(text_of(codes.get("0123456789abcdef/7/1700000000001")), "three");
    EXPECT_FALSE(*codes.get("0123456789abcdef/8/1700000000000"));
}

TEST(AccessCodes, EmptyStoredTextIsNoCodeAndErrorsPassThrough) {
    memtest::MemoryItems memory;
    const AccessCodes codes = memory.access_codes();
    memory.item("k")->value.emplace("");
    auto none = codes.get("k");
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    memory.item("k")->fail_load = true;
    EXPECT_EQ(codes.get("k").error(), CloudError(CloudError::Keychain{"keyring đọc lỗi (mã -1)"}));
    memory.item("k")->fail_save = true;
    EXPECT_TRUE(codes.set("k", "x").error().is<CloudError::Keychain>());
    memory.item("k")->fail_delete = true;
    EXPECT_TRUE(codes.set("k", " ").error().is<CloudError::Keychain>());
}

// These run under scripts/with-keyring (ctest label "keychain"), against a real Secret Service.
class KeychainSession : public ::testing::Test {
protected:
    void SetUp() override {
        if (!std::getenv("KESTA_KEYRING"))
            GTEST_SKIP() << "needs the Secret Service of scripts/with-keyring";
    }
};

std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* p = popen(command.c_str(), "r")) {
        char buf[512];
        while (std::size_t n = fread(buf, 1, sizeof buf, p))
            out.append(buf, n);
        pclose(p);
    }
    return out;
}

std::string secret_tool(const std::string& args) {
    return command_output("secret-tool " + args + " 2>/dev/null");
}

TEST_F(KeychainSession, SaveLoadReplaceAndDelete) {
    const AccessCodes codes = AccessCodes::system();
    const std::string key = "0123456789abcdef/1/1700000000000";
    auto nothing = codes.get(key);
    ASSERT_TRUE(nothing) << nothing.error().display_text();
    EXPECT_FALSE(*nothing);

    ASSERT_TRUE(codes.set(key, " first "));
    EXPECT_EQ(text_of(codes.get(key)), "first");
    ASSERT_TRUE(codes.set(key, "second"));
    EXPECT_EQ(text_of(codes.get(key)), "second");

    const std::string listing = secret_tool("search --all service com.zelvik.kesta.dorsk-codes");
    std::size_t items = 0;
    for (std::size_t at = listing.find("label = "); at != std::string::npos;
         at = listing.find("label = ", at + 1))
        ++items;
    EXPECT_EQ(items, 1u) << listing;
    EXPECT_NE(listing.find("label = Zelvik – mã album Zelvik Dorsk"), std::string::npos) << listing;

    ASSERT_TRUE(codes.set(key, std::nullopt));
    EXPECT_FALSE(*codes.get(key));
    EXPECT_TRUE(codes.set(key, std::nullopt)); // deleting what is not there succeeds
}

// The Secret Service of scripts/with-keyring in the state a screen lock or a restart leaves it in.
class Keyring {
public:
    // The login collection locked, as a screen lock leaves it.
    static void lock() {
        EXPECT_EQ(std::system("dbus-send --session --print-reply --dest=org.freedesktop.secrets "
                              "/org/freedesktop/secrets org.freedesktop.Secret.Service.Lock "
                              "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null 2>&1"),
                  0);
    }
    // The daemon that owns the service ended, and nothing in its place: the next call lets D-Bus
    // start a bare one (the session's service file), with no password to unlock anything. The
    // first daemon is the one scripts/with-keyring started for this run; the later ones are this
    // program's or the bus's, all inside the run's own session.
    static void stop() {
        const int pid =
            std::atoi(command_output("dbus-send --session --print-reply --dest=org.freedesktop.DBus "
                                     "/org/freedesktop/DBus "
                                     "org.freedesktop.DBus.GetConnectionUnixProcessID string:" +
                                     owner() + " 2>/dev/null | sed -n 's/.*uint32 //p'")
                          .c_str());
        ASSERT_GT(pid, 0) << "no owner of the service";
        ASSERT_EQ(kill(static_cast<pid_t>(pid), SIGTERM), 0);
        // Guards against a hang, not timings: the name is given up.
        for (int i = 0; i < 400 && !owner().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_TRUE(owner().empty()) << "the old daemon still holds the name";
    }
    // The daemon stopped and a new one started in its place, the keyring unlocked with its
    // password: every session of the old one is gone with it.
    static void restart() {
        stop();
        if (!::testing::Test::HasFatalFailure())
            restart_stopped();
    }
    // A new daemon, unlocked with the password, where none runs.
    static void restart_stopped() {
        const char* password = std::getenv("KESTA_KEYRING_PASSWORD");
        ASSERT_NE(password, nullptr) << "scripts/with-keyring sets the password";

        int in[2];
        ASSERT_EQ(pipe(in), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("gnome-keyring-daemon"), const_cast<char*>("--foreground"),
                        const_cast<char*>("--unlock"), const_cast<char*>("--components=secrets"), nullptr};
        pid_t started = -1;
        const int spawned = posix_spawnp(&started, "gnome-keyring-daemon", &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        ASSERT_EQ(spawned, 0);
        (void)!write(in[1], password, std::strlen(password));
        close(in[1]);
        daemons().push_back(started);
        for (int i = 0; i < 400 && owner().empty(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        ASSERT_FALSE(owner().empty()) << "no new daemon took the name";
    }
    // The unique bus name of the service's present owner; empty when it has none.
    static std::string owner() {
        return command_output(
            "dbus-send --session --print-reply --dest=org.freedesktop.DBus "
            "/org/freedesktop/DBus org.freedesktop.DBus.GetNameOwner "
            "string:org.freedesktop.secrets 2>/dev/null | sed -n 's/.*string \"\\(.*\\)\"/\\1/p' "
            "| tr -d '\\n'");
    }
    // The daemons this test program started end with it.
    static std::vector<pid_t>& daemons() {
        static struct Started {
            std::vector<pid_t> pids;
            ~Started() {
                for (pid_t pid : pids) {
                    kill(pid, SIGTERM);
                    waitpid(pid, nullptr, 0);
                }
            }
        } started;
        return started.pids;
    }
};

// A locked keyring is the keychain error, never "nothing stored": the pairing shows as unreadable,
// not as "not paired".
TEST_F(KeychainSession, LockedKeyringIsAnErrorNotAnEmptyItem) {
    auto store = system_store_item("com.zelvik.kesta.dorsk", "default");
    ASSERT_TRUE(store->save(R"({"serverUrl":"https://a.dorsk.test","token":"dkd_x","v":1})"));
    Keyring::lock();
    auto loaded = store->load();
    ASSERT_FALSE(loaded) << "read as " << (*loaded ? "an item" : "nothing stored");
    EXPECT_EQ(loaded.error().display_text(), "lỗi kho khoá bảo mật: keyring đọc lỗi (keyring đang khoá)");
    EXPECT_TRUE(store->save("x").error().is<CloudError::Keychain>());
    DorskClient client(system_store_item("com.zelvik.kesta.dorsk", "default"), DorskConfig{});
    auto account = client.account();
    ASSERT_FALSE(account);
    EXPECT_TRUE(account.error().is<CloudError::Keychain>());

    Keyring::restart();
    EXPECT_TRUE(store->load().has_value()) << "unlocked again";
    EXPECT_TRUE(store->remove());
}

// A daemon that D-Bus started by itself after the unlocking one ended, as a desktop does after a
// keyring crash: the login keyring on disk stays locked, and its items are known only by hashed
// attributes. That is a locked keyring, never "nothing stored".
TEST_F(KeychainSession, KeyringStartedBareIsLockedNotEmpty) {
    auto store = system_store_item("com.zelvik.kesta.dorsk", "default");
    ASSERT_TRUE(store->save(R"({"serverUrl":"https://a.dorsk.test","token":"dkd_x","v":1})"));
    Keyring::stop();
    auto loaded = store->load();
    Keyring::restart();
    ASSERT_FALSE(loaded) << "read as " << (*loaded ? "an item" : "nothing stored");
    EXPECT_EQ(loaded.error().display_text(), "lỗi kho khoá bảo mật: keyring đọc lỗi (keyring đang khoá)");
    EXPECT_EQ(loaded.error().get<CloudError::Keychain>()->reason, CloudError::Keychain::Reason::Locked);
    EXPECT_TRUE(store->remove());
}

// The same bare daemon over a home without any keyring on disk (a session that never had a
// desktop): nothing could be kept, so nothing reads as "not stored" either.
TEST_F(KeychainSession, KeyringServiceWithoutADefaultKeyring) {
    const char* data = std::getenv("XDG_DATA_HOME");
    ASSERT_NE(data, nullptr) << "scripts/with-keyring sets the keyring's home";
    const std::filesystem::path keyrings = std::filesystem::path(data) / "keyrings";
    const std::filesystem::path away = std::filesystem::path(data) / "keyrings.away";
    auto store = system_store_item("com.zelvik.kesta.dorsk", "default");
    ASSERT_TRUE(store->save("kept"));
    Keyring::stop();
    std::filesystem::rename(keyrings, away);
    auto loaded = store->load();
    Keyring::stop();
    std::filesystem::rename(away, keyrings);
    Keyring::restart_stopped();
    ASSERT_FALSE(loaded) << "read as " << (*loaded ? "an item" : "nothing stored");
    EXPECT_EQ(loaded.error().display_text(),
              "lỗi kho khoá bảo mật: keyring đọc lỗi (chưa có keyring mặc định)");
    EXPECT_EQ(loaded.error().get<CloudError::Keychain>()->reason, CloudError::Keychain::Reason::NoKeyring);
    EXPECT_EQ(text_of(store->load()), "kept");
    EXPECT_TRUE(store->remove());
}

TEST_F(KeychainSession, RestartedServiceIsReachedWithoutRestartingTheProgram) {
    auto store = system_store_item("com.zelvik.kesta.dorsk", "default");
    ASSERT_TRUE(store->save("before"));
    Keyring::restart();
    auto saved = store->save("after");
    ASSERT_TRUE(saved) << saved.error().display_text();
    EXPECT_EQ(text_of(store->load()), "after");
    EXPECT_TRUE(store->remove());
}

TEST_F(KeychainSession, EmptyTextAndNonUtf8Data) {
    auto store = system_store_item("com.zelvik.kesta.dorsk", "default");
    ASSERT_TRUE(store->save(""));
    auto empty = store->load();
    ASSERT_TRUE(empty && *empty);
    EXPECT_TRUE((*empty)->empty());

    auto& items = secrets::system_secret_items();
    ASSERT_TRUE(items.store("com.zelvik.kesta.dorsk", "default", "Zelvik – Zelvik Dorsk", "\xc3\x28"));
    EXPECT_EQ(store->load().error(), CloudError(CloudError::Keychain{"dữ liệu keyring không phải UTF-8"}));
    EXPECT_TRUE(store->remove());
}

// Runs with no session bus at all (ctest label "keychain"): nothing falls back to a file.
TEST(KeychainNoSession, EveryOperationFailsAsKeychain) {
    if (!std::getenv("KESTA_NO_SECRET_SERVICE"))
        GTEST_SKIP() << "needs an environment without a session bus";
    auto store = system_store_item("com.zelvik.kesta.dorsk", "default");
    auto loaded = store->load();
    ASSERT_FALSE(loaded);
    EXPECT_TRUE(loaded.error().is<CloudError::Keychain>());
    // What the user can do about it is told apart from any other failure.
    EXPECT_EQ(loaded.error().display_text(),
              "lỗi kho khoá bảo mật: keyring đọc lỗi (không có dịch vụ keyring)");
    EXPECT_EQ(loaded.error().get<CloudError::Keychain>()->reason, CloudError::Keychain::Reason::NoService);
    EXPECT_TRUE(store->save("x").error().is<CloudError::Keychain>());
    EXPECT_TRUE(store->remove().error().is<CloudError::Keychain>());
}

} // namespace
