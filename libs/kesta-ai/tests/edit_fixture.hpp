/*
 * One EditLibrary owns a temporary directory and the library opened inside it, and its helpers act
 * on that library. item and vfolder return row ids, which file, trash and lock take, so a test
 * makes its rows first and links or marks them afterwards. A failed ASSERT in a helper leaves only
 * that helper; the calling test runs on, already marked as failed.
 */
#pragma once
// A library made by the test through kesta-core: item rows written through the testing door (the
// store only makes them from files), everything else through the library's own operations.
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/fts.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/new_library.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace kesta::ai::testing {

// Only stored by lock(); no test here checks a password against it.
inline constexpr std::string_view kLockHash = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";

// Tests fill this with designated initialisers, which must follow the order of the fields.
struct NewItem {
    std::string name = "img.jpg";
    std::optional<std::string> title{};
    std::optional<std::int64_t> companion_of{};
    std::int64_t rating = 0;
    bool missing = false;
};

class EditLibrary {
public:
    // ASSERT macros cannot be used in a constructor, so a failed open is recorded with EXPECT and
    // lib stays null.
    EditLibrary() {
        auto opened = kesta::core::testing::open_new_library(dir / "library.sqlite");
        EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().text());
        if (opened)
            lib = std::move(*opened);
    }

    core::Library& operator*() const { return *lib; }
    core::Library* operator->() const { return lib.get(); }

    // For changes made behind the library's back, such as dropping a table or adding a trigger.
    void exec(const std::string& sql) {
        auto w = core::LibraryTesting::writer(*lib);
        auto r = w->execute_batch(sql);
        ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().text();
    }

    std::int64_t item(const NewItem& it = {}) {
        auto w = core::LibraryTesting::writer(*lib);
        // The folder row is made by the first item and shared by later ones; 0 means not made yet,
        // as SQLite numbers its rows from 1.
        if (folder_ == 0) {
            auto f =
                w->execute("INSERT INTO folders(path, name, added_at_ms) VALUES('/photos', 'photos', 0)");
            EXPECT_TRUE(f.has_value());
            folder_ = w->last_insert_rowid();
        }
        // Keeps rel_path distinct for equal names: two default items become "1/img.jpg" and
        // "2/img.jpg".
        ++count_;
        auto r =
            w->execute("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, "
                       "title, companion_of, rating, missing) VALUES(?, ?, ?, 'jpg', 1000, 0, ?, ?, ?, ?, ?)",
                       folder_, std::to_string(count_) + "/" + it.name, it.name, count_, it.title,
                       it.companion_of, it.rating, std::int64_t{it.missing});
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        // Read before refresh_fts, whose own inserts could change the last row id.
        const std::int64_t id = w->last_insert_rowid();
        EXPECT_TRUE(core::refresh_fts(*w, id).has_value());
        return id;
    }

    std::int64_t vfolder(const std::string& name, std::optional<std::int64_t> parent = {}) {
        auto f = lib->vfolders().create_vfolder(parent, name);
        EXPECT_TRUE(f.has_value()) << (f ? "" : f.error().text());
        return f ? f->id : 0;
    }

    void file(std::int64_t vfolder_id, std::int64_t item_id) {
        const std::int64_t ids[] = {item_id};
        auto r = lib->vfolders().change_vfolder_items(vfolder_id, ids, true);
        ASSERT_TRUE(r.has_value()) << r.error().text();
    }

    void trash(std::int64_t item_id) {
        const std::int64_t ids[] = {item_id};
        auto r = lib->edits().set_trashed(ids, true);
        ASSERT_TRUE(r.has_value()) << r.error().text();
    }

    // Puts a lock on this one folder; folders below it get no lock row of their own.
    void lock(std::int64_t vfolder_id) {
        auto r = lib->locks().set_vfolder_lock(vfolder_id, kLockHash, "");
        ASSERT_TRUE(r.has_value()) << r.error().text();
    }

    // One integer the library's tables answer, read as the checks of the tests read.
    std::int64_t scalar(const std::string& sql) {
        auto w = core::LibraryTesting::writer(*lib);
        auto st = w->prepare(sql);
        EXPECT_TRUE(st.has_value()) << sql;
        auto row = st->step();
        EXPECT_TRUE(row && *row) << sql;
        // A column without an integer gives -1, which no count can be.
        return st->get_i64(0).value_or(-1);
    }

    std::string text(const std::string& sql) {
        auto w = core::LibraryTesting::writer(*lib);
        auto st = w->prepare(sql);
        EXPECT_TRUE(st.has_value()) << sql;
        auto row = st->step();
        EXPECT_TRUE(row && *row) << sql;
        return st->get_text(0).value_or("");
    }

    // Declared before lib, so it exists when the constructor opens the file and is destroyed after
    // lib lets go of the library.
    TempDir dir{"kesta-ai-edit"};
    std::shared_ptr<core::Library> lib;

private:
    std::int64_t folder_ = 0;
    std::int64_t count_ = 0;
};

} // namespace kesta::ai::testing
