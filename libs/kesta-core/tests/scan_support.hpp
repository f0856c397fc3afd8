#pragma once
// A library with one real source folder on disk for the walk, scan, pairing and import tests:
// files written in the test with chosen sizes and times, a fake volume probe, captured log lines
// and a count of the write connection's commits.
#include "core_support.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/scan.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kesta::core::testing {

using kesta::log::testing::LogCapture;

// Writes `size` bytes (a repeated letter) and sets the modification time to `mtime_s` seconds.
inline void write_file(const std::filesystem::path& path, std::size_t size = 1024,
                       std::int64_t mtime_s = 1'600'000'000, char fill = 'x') {
    std::filesystem::create_directories(path.parent_path());
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << std::string(size, fill);
    }
    const struct timespec times[2] = {{mtime_s, 0}, {mtime_s, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// The whole content of a file; empty when it cannot be read.
inline std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void set_mtime(const std::filesystem::path& path, std::int64_t mtime_s) {
    const struct timespec times[2] = {{mtime_s, 0}, {mtime_s, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// Walk options with a scripted file system and, when given, a task runner and start time-out.
inline WalkOptions walk_with(const WalkFs* fs, std::function<void(std::function<void()>)> spawn = {},
                             std::chrono::milliseconds start_timeout = std::chrono::milliseconds(1000)) {
    WalkOptions o;
    o.fs = fs;
    o.spawn = std::move(spawn);
    o.start_timeout = start_timeout;
    return o;
}

inline WalkOptions patient(bool import_folder = false, bool bookmark_folder = false) {
    WalkOptions o = walk_with(nullptr, {}, std::chrono::minutes(5));
    o.import_folder = import_folder;
    o.bookmark_folder = bookmark_folder;
    return o;
}

class ScanLibrary : public TestLibrary {
public:
    explicit ScanLibrary(FolderRow row = {}) {
        std::filesystem::create_directories(root());
        lib->folders().set_volume_probe(volumes.probe());
        row.path = root().string();
        auto w = LibraryTesting::writer(*lib);
        folder = insert_folder(*w, row);
        sqlite3_commit_hook(w->get(), &ScanLibrary::on_commit, &commits);
    }

    std::filesystem::path root() const { return dir / "photos"; }
    std::filesystem::path at(const std::string& rel) const { return root() / rel; }
    void put(const std::string& rel, std::size_t size = 1024, std::int64_t mtime_s = 1'600'000'000) {
        write_file(at(rel), size, mtime_s);
    }

    // A loaded test machine must not trip the pool's start time-out.
    Result<ScanStats, CoreError> scan(WalkOptions walk = patient()) {
        return scan_folder_with(*lib, folder, walk, {});
    }
    ScanStats scan_ok() {
        auto r = scan();
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return r.value_or(ScanStats{});
    }

    std::int64_t id_of(const std::string& rel) {
        return query_int("SELECT id FROM items WHERE rel_path='" + rel + "'");
    }
    std::string col(std::int64_t id, const std::string& column) {
        auto v =
            query_texts("SELECT CAST((" + column + ") AS TEXT) FROM items WHERE id=" + std::to_string(id));
        return v.empty() ? "<no row>" : v.front();
    }

    FakeVolumes volumes;
    std::int64_t folder = 0;
    int commits = 0;

private:
    static int on_commit(void* counter) {
        ++*static_cast<int*>(counter);
        return 0;
    }
};

} // namespace kesta::core::testing
