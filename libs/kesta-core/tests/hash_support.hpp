#pragma once
// A library with one real folder on disk for the hashing, duplicate, perceptual-hash and purge
// tests: files written in the test, items that point at them, and virtual folder trees with locks.
#include "core_support.hpp"
#include "kesta/core/hashes.hpp"
#include "kesta/core/library_testing.hpp"

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace kesta::core::testing {

class HashLibrary : public TestLibrary {
public:
    HashLibrary() {
        std::filesystem::create_directories(root());
        auto w = LibraryTesting::writer(*lib);
        folder = insert_folder(*w, {.path = root().string()});
    }

    std::filesystem::path root() const { return dir / "photos"; }

    // Writes `bytes` to rel under the folder and returns its absolute path.
    std::filesystem::path write(const std::string& rel, const std::string& bytes) {
        const auto path = root() / rel;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    // An item for rel (written or not) with the file's size when it exists.
    std::int64_t item(const std::string& rel, ItemRow row = {}) {
        row.folder_id = row.folder_id ? row.folder_id : folder;
        row.rel_path = rel;
        std::error_code ec;
        if (auto size = std::filesystem::file_size(root() / rel, ec); !ec)
            row.size = static_cast<std::int64_t>(size);
        auto w = LibraryTesting::writer(*lib);
        return insert_item(*w, row);
    }

    std::int64_t file_item(const std::string& rel, const std::string& bytes, ItemRow row = {}) {
        write(rel, bytes);
        return item(rel, row);
    }

    std::int64_t vfolder(std::optional<std::int64_t> parent = {}) {
        auto w = LibraryTesting::writer(*lib);
        auto r = w->execute("INSERT INTO vfolders(parent_id, name, created_ms) VALUES(?, 'v', 0)", parent);
        EXPECT_TRUE(r.has_value());
        return w->last_insert_rowid();
    }
    void file_in(std::int64_t vfolder_id, std::int64_t item_id) {
        exec("INSERT INTO vfolder_items(vfolder_id, item_id) VALUES(" + std::to_string(vfolder_id) + "," +
             std::to_string(item_id) + ")");
    }
    void lock(std::int64_t vfolder_id) {
        auto r =
            lib->locks().set_vfolder_lock(vfolder_id, "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA", "");
        ASSERT_TRUE(r.has_value()) << r.error().text();
    }

    std::optional<std::string> hash_of(std::int64_t id) {
        auto it = lib->items().item(id);
        EXPECT_TRUE(it.has_value());
        return it && *it ? (*it)->quick_hash : std::nullopt;
    }

    std::int64_t folder = 0;
};

inline std::string id_list(std::initializer_list<std::int64_t> ids) {
    std::string out;
    for (auto id : ids)
        out += (out.empty() ? "" : ",") + std::to_string(id);
    return out;
}

} // namespace kesta::core::testing
