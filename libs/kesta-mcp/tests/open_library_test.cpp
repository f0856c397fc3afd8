/*
 * Checks when Kesta::open_library hands out a library it has already opened and when it opens one
 * anew. CountingOpener can take the place of the usual opener, so a cache hit shows as an
 * unchanged count; elsewhere the shared handles themselves are compared. Each test keeps one Kesta
 * object through all its calls while the files in the data folder change around it.
 */
#include "state_support.hpp"

#include <atomic>
#include <chrono>
#include <thread>

using namespace kesta::mcp;
using namespace kesta::mcp::testing;
using kesta::core::CoreError;

namespace {

// Library::open_read_only, counted, and slow enough that two first calls overlap.
KestaOptions options(const DataDir& d) {
    KestaOptions o;
    o.data_dir = d.path();
    return o;
}

struct CountingOpener {
    // Shared with the lambda that opener() returns, so the count the test reads is the one raised
    // inside Kesta. It is atomic because two threads may reach the opener at once.
    std::shared_ptr<std::atomic<int>> opens = std::make_shared<std::atomic<int>>(0);
    LibraryOpener opener() const {
        return [opens = opens](const std::filesystem::path& path) -> kesta::Result<SharedLibrary, CoreError> {
            // Counted before the open is tried, so failed opens count as well.
            ++*opens;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return kesta::core::Library::open_read_only(path);
        };
    }
};

} // namespace

TEST(OpenLibraryCache, OpensOncePerFileEvenForSimultaneousFirstCalls) {
    DataDir d;
    const auto file = d.make_library("library.sqlite", {"red"});
    const std::string before = file_bytes(file);
    CountingOpener counter;
    auto kesta = std::make_shared<const Kesta>(options(d), counter.opener());
    SharedLibrary first, second;
    // Each thread writes its own handle, and both are read only after the joins, so the test needs
    // no lock of its own.
    std::thread a([&] { first = kesta->open_library().value().second; });
    std::thread b([&] { second = kesta->open_library().value().second; });
    a.join();
    b.join();
    EXPECT_EQ(counter.opens->load(), 1);
    EXPECT_EQ(first, second);
    auto again = kesta->open_library();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again->first.name, "Zelvik");
    EXPECT_TRUE(again->first.current);
    EXPECT_EQ(again->second, first);
    EXPECT_TRUE(again->second->read_only);
    EXPECT_EQ(tag_names(*again->second), std::vector<std::string>{"red"});
    EXPECT_EQ(counter.opens->load(), 1);

    // Another spelling of the same path in the registry is the same cache entry.
    d.write("libraries.json",
            R"({"libraries":[{"name":"Main","path":")" + d.path().native() + R"(//./library.sqlite"}]})");
    auto respelled = kesta->open_library();
    ASSERT_TRUE(respelled.has_value()) << respelled.error().message();
    // The name comes from the registry as it now stands while the handle comes from the cache, so
    // the name changes with no new open.
    EXPECT_EQ(respelled->first.name, "Main");
    EXPECT_EQ(respelled->second, first);
    EXPECT_EQ(counter.opens->load(), 1);

    EXPECT_EQ(file_bytes(file), before);
}

TEST(OpenLibraryCache, AFailedOpenIsNotCachedAndIsTriedAgain) {
    DataDir d;
    // The last argument gives the file schema version 6, below the 8 named in the expected
    // message, so opening it fails.
    const auto file = d.make_library("library.sqlite", {"red"}, 6);
    const std::string before = file_bytes(file);
    CountingOpener counter;
    Kesta kesta(options(d), counter.opener());
    for (int n = 1; n <= 2; ++n) {
        auto r = kesta.open_library();
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().kind(), ToolError::Failed);
        EXPECT_EQ(r.error().message(),
                  "cannot open library: invalid argument: library schema v6 is older than v8: "
                  "open it once in Zelvik Ateln to upgrade");
        // Equal to n on both passes: the first failure left nothing in the cache to answer the
        // second call.
        EXPECT_EQ(counter.opens->load(), n);
    }
    EXPECT_EQ(file_bytes(file), before);
    {
        // A separate writable connection raises the version, and the block ends its life before
        // the next open. The same Kesta object then succeeds, which takes the count from 2 to 3.
        auto conn = kesta::core::Connection::open(file.native(), SQLITE_OPEN_READWRITE);
        ASSERT_TRUE(conn.has_value());
        ASSERT_TRUE(conn->execute_batch("PRAGMA user_version=8"));
    }
    ASSERT_TRUE(kesta.open_library().has_value());
    EXPECT_EQ(counter.opens->load(), 3);
}

TEST(OpenLibraryCache, ADatabaseMadeAgainAtThePathIsOpenedAnew) {
    DataDir d;
    d.make_library("library.sqlite", {"old"});
    Kesta kesta(options(d));
    auto old_lib = kesta.open_library().value().second;
    EXPECT_EQ(tag_names(*old_lib), std::vector<std::string>{"old"});

    std::filesystem::remove(d / "library.sqlite");
    // A cached handle must not hide that the file is gone.
    auto gone = kesta.open_library();
    ASSERT_FALSE(gone.has_value());
    EXPECT_EQ(gone.error().kind(), ToolError::NotFound);

    // The path is the same as before, so a hit on the old handle would show the tag "old" below.
    d.make_library("library.sqlite", {"new"});
    auto fresh = kesta.open_library().value().second;
    EXPECT_NE(fresh, old_lib);
    EXPECT_EQ(tag_names(*fresh), std::vector<std::string>{"new"});
    // The holder of the first handle keeps it.
    EXPECT_TRUE(old_lib->read_only);
    EXPECT_EQ(kesta.open_library().value().second, fresh);
}

TEST(OpenLibraryCache, TheGateHoldsForAnOpenLibraryToo) {
    DataDir d;
    d.make_library("library.sqlite");
    Kesta kesta(options(d));
    ASSERT_TRUE(kesta.open_library().has_value());
    // The lock file is consulted on later calls too, so having opened the library once gives no
    // lasting access. A null hash lifts the refusal for the same Kesta object.
    d.write("app-lock.json", R"({"hash":"x"})");
    auto refused = kesta.open_library();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().kind(), ToolError::Refused);
    d.write("app-lock.json", R"({"hash":null})");
    EXPECT_TRUE(kesta.open_library().has_value());
}
