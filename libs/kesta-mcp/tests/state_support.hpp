/*
 * Gives tests a folder that holds raw files and libraries built through core::Library, with
 * helpers to read results back. make_library opens a library, fills it through the test writer and
 * lets go of it before returning the path, so the code under test opens it itself. file_bytes and
 * tag_names then look at a library as raw bytes or through the store.
 */
#pragma once
// A temporary data folder of the desktop application, with libraries made by the store itself.
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library/tags.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/mcp/state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace kesta::mcp::testing {

struct DataDir {
    kesta::TempDir dir;

    std::filesystem::path path() const { return dir.path(); }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return dir.path() / p; }

    void write(const std::string& name, const std::string& text) const {
        std::ofstream(dir.path() / name, std::ios::binary) << text;
    }
    // A closed library at `file` (relative to the data folder) holding the given tags on one item each.
    std::filesystem::path make_library(const std::filesystem::path& file,
                                       const std::vector<std::string>& tags = {}, int version = 7) const {
        const auto path = dir.path() / file;
        {
            // Both handles end with this block, the writer first because it is declared later, so
            // nothing here still holds the library on return.
            auto lib = core::Library::open_deferred(path);
            EXPECT_TRUE(lib.has_value()) << lib.error().text();
            auto w = core::LibraryTesting::writer(**lib);
            EXPECT_TRUE(
                w->execute_batch("INSERT INTO folders(path, name, added_at_ms) VALUES('/p', 'p', 0)"));
            for (const auto& tag : tags) {
                // The newest item is tied to the newest tag: for {"a", "b"} the second round links
                // b.jpg to b. Tags are pasted into the SQL text, so they must not contain a single
                // quote.
                EXPECT_TRUE(w->execute_batch(
                    "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms) "
                    "VALUES(1, '" +
                    tag + ".jpg', '" + tag +
                    ".jpg', 'jpg', 1, 0, 0);"
                    "INSERT INTO tags(name) VALUES('" +
                    tag +
                    "');"
                    "INSERT INTO item_tags(item_id, tag_id) SELECT max(i.id), max(t.id) FROM items i, tags "
                    "t;"));
            }
            // Stamped after the inserts, so the tables stay as the store made them and just the
            // version number differs.
            if (version != 7) {
                EXPECT_TRUE(w->execute_batch("PRAGMA user_version=" + std::to_string(version)));
            }
        }
        return path;
    }
};

inline std::string file_bytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline std::vector<std::string> tag_names(core::Library& lib) {
    auto tags = lib.tags().tags_outside({});
    EXPECT_TRUE(tags.has_value()) << tags.error().text();
    std::vector<std::string> out;
    // EXPECT_TRUE does not stop the test, so a failed query gives an empty list here.
    for (const auto& t : tags.value_or(std::vector<core::TagCount>{}))
        out.push_back(t.name);
    return out;
}

} // namespace kesta::mcp::testing
