// A directory's listing stamp tells whether its names may have changed since it was listed.
#include <kesta/base/temp_dir.hpp>
#include <kesta/platform/file_times.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

namespace {

namespace fs = std::filesystem;
using kesta::platform::listing_changed;
using kesta::platform::listing_stamp;

// Sets a directory's times well behind the clock, as for a folder nobody just wrote to.
void age(const fs::path& dir) {
    const struct timespec times[2] = {{1'500'000'000, 0}, {1'500'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), times, 0), 0);
}

TEST(ListingStamp, ChangesWithTheNamesOfTheDirectory) {
    const struct {
        const char* what;
        void (*change)(const fs::path& dir);
        bool changed;
    } cases[] = {
        {"nothing", [](const fs::path&) {}, false},
        {"a file rewritten in place", [](const fs::path& d) { std::ofstream(d / "a.jpg") << "more"; }, false},
        {"a name added", [](const fs::path& d) { std::ofstream(d / "a.xmp") << "x"; }, true},
        {"a name renamed", [](const fs::path& d) { fs::rename(d / "a.jpg", d / "b.jpg"); }, true},
        {"a name removed", [](const fs::path& d) { fs::remove(d / "a.jpg"); }, true},
        {"the directory replaced",
         [](const fs::path& d) {
             fs::rename(d, d.parent_path() / "old");
             fs::create_directories(d);
         },
         true},
        {"the directory gone", [](const fs::path& d) { fs::remove_all(d); }, true},
    };
    for (const auto& c : cases) {
        kesta::TempDir tmp("kesta-stamp");
        const fs::path dir = tmp / "d";
        fs::create_directories(dir);
        std::ofstream(dir / "a.jpg") << "jpeg";
        age(dir);
        auto stamp = listing_stamp(dir);
        ASSERT_TRUE(stamp.has_value()) << c.what;
        EXPECT_TRUE(stamp->settled) << c.what;
        c.change(dir);
        EXPECT_EQ(listing_changed(dir, *stamp), c.changed) << c.what;
    }
}

// A directory written within the clock's last tick may change again without its time moving:
// its stamp never vouches for a listing.
TEST(ListingStamp, AJustWrittenDirectoryIsNotSettled) {
    kesta::TempDir tmp("kesta-stamp");
    const fs::path dir = tmp / "d";
    fs::create_directories(dir);
    const struct timespec future[2] = {{4'000'000'000, 0}, {4'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, dir.c_str(), future, 0), 0);
    auto stamp = listing_stamp(dir);
    ASSERT_TRUE(stamp.has_value());
    EXPECT_FALSE(stamp->settled);
    EXPECT_TRUE(listing_changed(dir, *stamp));
    EXPECT_FALSE(listing_stamp(tmp / "missing").has_value());
    std::ofstream(tmp / "file") << "x";
    EXPECT_FALSE(listing_stamp(tmp / "file").has_value());
}

} // namespace
