#include "kesta/plugins/storage.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/log_capture.hpp"

#include <gtest/gtest.h>

#include "test_files.hpp"

#include <fstream>
#include <iterator>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {
namespace storage_test {

namespace fs = std::filesystem;
using kesta::plugin::testing::put_file;
using kesta::plugin::testing::slurp;
using namespace kesta::plugin;
using kesta::json::Value;

struct Store {
    kesta::TempDir dir{"kesta-kv"};
    fs::path file = dir / "plugin-data" / "demo.one" / "kv.json";
    PluginStorage kv{file, std::make_shared<std::mutex>()};
};

std::string outcome(const kesta::Result<void, PluginError>& r) {
    return r ? "ok" : r.error().text();
}

TEST(PluginStorage, WritesSortedCompactText0600) {
    Store s;
    EXPECT_EQ(s.kv.get("never").value(), std::nullopt);
    EXPECT_FALSE(fs::exists(s.file)) << "a read creates nothing";

    ASSERT_TRUE(s.kv.set("b", Value(1)));
    ASSERT_TRUE(s.kv.set("a", Value(kesta::json::Object{{"y", Value(1)}, {"x", Value(2)}})));
    EXPECT_EQ(slurp(s.file), R"({"a":{"x":2,"y":1},"b":1})");
    EXPECT_EQ(s.kv.keys().value(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(s.kv.get("b").value(), Value(1));

    struct stat st{};
    ASSERT_EQ(::stat(s.file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    // No temporary is left beside the file.
    EXPECT_EQ(std::distance(fs::directory_iterator(s.file.parent_path()), fs::directory_iterator()), 1);
}

TEST(PluginStorage, KeyLengthInBytes) {
    Store s;
    const std::string refused = "invalid: storage key must be 1..256 bytes";
    std::string three_byte;
    for (int i = 0; i < 86; ++i)
        three_byte += "\xE1\xBA\xA1"; // ạ
    struct Case {
        std::string key;
        bool ok;
    } cases[] = {
        {"", false}, {std::string(256, 'k'), true}, {std::string(257, 'k'), false}, {three_byte, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key.size());
        EXPECT_EQ(outcome(s.kv.set(c.key, Value(true))), c.ok ? "ok" : refused);
        EXPECT_EQ(outcome(s.kv.remove(c.key)), c.ok ? "ok" : refused);
        auto got = s.kv.get(c.key);
        EXPECT_EQ(got ? "ok" : got.error().text(), c.ok ? "ok" : refused);
    }
}

TEST(PluginStorage, DamagedFileKeptAsideOnFirstSet) {
    for (std::string_view broken : {"[]", "not json", "{\"a\":1} x", "7"}) {
        SCOPED_TRACE(broken);
        Store s;
        put_file(s.file, broken);
        kesta::log::testing::LogCapture log;
        EXPECT_EQ(s.kv.get("a").value(), std::nullopt);
        const auto warns = log.at(kesta::log::Level::Warn);
        ASSERT_EQ(warns.size(), 1u);
        EXPECT_EQ(warns[0].target, "kesta_collect::plugin::storage");
        EXPECT_EQ(warns[0].message, "plugin kv.json unreadable, reset file=" + s.file.string());
        ASSERT_TRUE(s.kv.remove("a")) << "an absent key needs no write";
        EXPECT_EQ(slurp(s.file), broken);

        ASSERT_TRUE(s.kv.set("k", Value("v")));
        EXPECT_EQ(slurp(s.file), R"({"k":"v"})");
        EXPECT_EQ(slurp(fs::path(s.file) += ".bad"), broken);
    }
}

TEST(PluginStorage, ReadFailuresStopTheOperation) {
    Store s;
    fs::create_directories(s.file); // a folder where kv.json should be
    EXPECT_EQ(outcome(s.kv.set("a", Value(1))).rfind("core: io: ", 0), 0u);
    EXPECT_FALSE(s.kv.keys());
    EXPECT_TRUE(fs::is_directory(s.file));
    EXPECT_FALSE(fs::exists(fs::path(s.file) += ".bad"));
}

TEST(PluginStorage, RemoveRewritesOnlyWhenSomethingGoes) {
    Store s;
    ASSERT_TRUE(s.kv.set("a", Value(1)));
    struct stat before{};
    ASSERT_EQ(::stat(s.file.c_str(), &before), 0);
    ASSERT_TRUE(s.kv.remove("absent"));
    struct stat after{};
    ASSERT_EQ(::stat(s.file.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino) << "the file was replaced";
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
    EXPECT_EQ(slurp(s.file), R"({"a":1})");

    ASSERT_TRUE(s.kv.remove("a"));
    EXPECT_EQ(slurp(s.file), "{}");
}

TEST(PluginStorage, SizeLimitCountsTheWholeFile) {
    Store s;
    // {"a":"<n>"} is n + 8 bytes.
    const std::size_t room = kMaxStorageBytes - 8;
    ASSERT_TRUE(s.kv.set("a", Value(std::string(room, 'x'))));
    EXPECT_EQ(fs::file_size(s.file), kMaxStorageBytes);
    const std::string before = slurp(s.file);

    EXPECT_EQ(outcome(s.kv.set("a", Value(std::string(room + 1, 'y')))),
              "limit: plugin storage is limited to 5 MB");
    EXPECT_EQ(outcome(s.kv.set("b", Value(0))), "limit: plugin storage is limited to 5 MB");
    EXPECT_EQ(slurp(s.file), before);
    // Replacing the large value makes room again.
    ASSERT_TRUE(s.kv.set("a", Value(1)));
    ASSERT_TRUE(s.kv.set("b", Value(std::string(room - 10, 'z'))));
}

TEST(PluginStorage, ConcurrentSetsKeepEveryKey) {
    Store s;
    auto lock = std::make_shared<std::mutex>();
    PluginStorage one(s.file, lock), two(s.file, lock);
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 10; ++i)
                ASSERT_TRUE((t % 2 ? one : two).set(fmt::format("k{}-{}", t, i), Value(i)));
        });
    threads.clear();
    EXPECT_EQ(s.kv.keys().value().size(), 40u);
}

TEST(PluginStorage, WriteAtomicNeedsAParent) {
    EXPECT_EQ(outcome(write_atomic("kv.json", "{}")), "core: io: no parent dir");
    EXPECT_EQ(outcome(write_atomic("/", "{}")), "core: io: no parent dir");
    kesta::TempDir dir{"kesta-kv"};
    ASSERT_TRUE(write_atomic(dir / "a" / "b" / "f.json", "x"));
    EXPECT_EQ(slurp(dir / "a" / "b" / "f.json"), "x");
    const unsigned char bytes[] = {0x00, 0xAB, 0xFF};
    EXPECT_EQ(kesta::to_hex(bytes), "00abff");
}

} // namespace storage_test
} // namespace
