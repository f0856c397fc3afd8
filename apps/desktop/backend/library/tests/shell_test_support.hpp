/*
 * Isolates tests from the user's real folders and fills libraries with known rows. A ScopedHome
 * has to exist before the tested code looks up its folders, and it must outlive that code's use of
 * them. Rows go in through SQL on the writer, folders first, because add_item needs the id that
 * add_folder returns.
 */
#pragma once
// A private home for shell tests: HOME and the XDG folders point into a temporary tree for the
// life of the fixture, and library contents are written straight through the writer connection.
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/text.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace kesta::app::testing {

// Changes the environment of the whole process, so nested instances must end in reverse order.
// Copying is deleted because a second owner would restore the variables twice.
class ScopedHome {
public:
    ScopedHome() {
        for (const char* var : {"HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"}) {
            const char* old = std::getenv(var);
            // Copies the text, since setenv may invalidate the pointer from getenv. An empty
            // optional means unset, which is not the same as set to an empty string.
            saved_[var] = old ? std::optional<std::string>(old) : std::nullopt;
        }
        ::setenv("HOME", (dir_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (dir_ / "data").c_str(), 1);
        ::setenv("XDG_CACHE_HOME", (dir_ / "cache").c_str(), 1);
        ::setenv("XDG_STATE_HOME", (dir_ / "state").c_str(), 1);
    }
    // The body runs before the members are destroyed, so the variables stop pointing into the tree
    // before dir_ goes.
    ~ScopedHome() {
        for (const auto& [var, value] : saved_) {
            if (value)
                ::setenv(var.c_str(), value->c_str(), 1);
            else
                ::unsetenv(var.c_str());
        }
    }
    ScopedHome(const ScopedHome&) = delete;
    ScopedHome& operator=(const ScopedHome&) = delete;

    const std::filesystem::path& root() const { return dir_.path(); }
    std::filesystem::path data() const { return dir_ / "data" / "com.zelvik.kesta"; }
    std::filesystem::path cache() const { return dir_ / "cache" / "com.zelvik.kesta"; }

private:
    TempDir dir_{"kesta-shell"};
    std::map<std::string, std::optional<std::string>> saved_;
};

inline void write_file(const std::filesystem::path& p, std::string_view content) {
    std::filesystem::create_directories(p.parent_path());
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << content;
}

// A missing file reads as an empty string.
inline std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::int64_t add_folder(core::Library& lib, const std::filesystem::path& path,
                               std::string_view volume_kind = "local") {
    auto w = kesta::core::LibraryTesting::writer(lib);
    auto id = w->execute("INSERT INTO folders(path, name, added_at_ms, volume_kind) VALUES(?, ?, 0, ?)",
                         path.string(), path.filename().string(), volume_kind);
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function must
    // return an id.
    EXPECT_TRUE(id.has_value());
    // last_insert_rowid belongs to the connection, so it has to be asked through the same writer
    // that did the insert.
    auto rowid = w->query_i64("SELECT last_insert_rowid()");
    return rowid.value_or(-1);
}

inline std::int64_t add_item(core::Library& lib, std::int64_t folder_id, std::string_view rel,
                             std::string_view ext, std::int64_t size, std::int64_t mtime_ms) {
    auto w = kesta::core::LibraryTesting::writer(lib);
    std::string rel_s(rel);
    // The name is the last component of rel, so 2024/a.jpg gives a.jpg; ext is stored as passed
    // and not derived from it.
    std::string name = std::filesystem::path(rel_s).filename().string();
    auto r =
        w->execute("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, path_key) "
                   "VALUES(?, ?, ?, ?, ?, ?, 0, ?)",
                   folder_id, rel_s, name, std::string(ext), size, mtime_ms, core::path_key(rel_s));
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return w->query_i64("SELECT last_insert_rowid()").value_or(-1);
}

} // namespace kesta::app::testing
