#pragma once
// Adding a chosen part of this library (items, a virtual folder tree, tag groups) to another
// library file. This library is read once, whole, into a temporary copy; everything outside the
// chosen part is deleted from the copy, and the copy is merged into the other library, which the
// merge backs up first. The copy lives in a fresh private folder of the cache folder: it holds the
// whole catalogue, locked folders included, until it is pruned, so it must never be readable by
// anyone else nor found under a name someone could guess.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/folder_locks.hpp"
#include "kesta/core/merge.hpp"
#include "kesta/core/sqlite.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <variant>
#include <vector>

namespace kesta::core {

class Library;

// What add_to_other_library copies.
namespace other_scope {
struct VFolder {
    std::int64_t id = 0;
    friend bool operator==(const VFolder&, const VFolder&) = default;
};
struct TagGroups {
    std::vector<std::int64_t> ids;
    friend bool operator==(const TagGroups&, const TagGroups&) = default;
};
struct Items {
    std::vector<std::int64_t> ids;
    friend bool operator==(const Items&, const Items&) = default;
};
} // namespace other_scope
using OtherLibraryScope = std::variant<other_scope::VFolder, other_scope::TagGroups, other_scope::Items>;

namespace other_library {

// Milliseconds since the Unix epoch; kesta::now_ms unless a test injects another clock.
using Clock = std::function<std::int64_t()>;

// The temporary copy: a private folder (0700) made for one export and the database file inside
// it. Dropping it deletes the file, its -wal, -shm and -journal files and the folder, ignoring
// failures.
class TempDb {
public:
    // Makes the folder in `parent` and names the file "zelvik-kesta-export-{pid}-{ms}-{n}.sqlite",
    // n counting the exports of this process from 0. Nothing is created at the file's path.
    static Result<TempDb, CoreError> create(const std::filesystem::path& parent, const Clock& clock);

    TempDb(TempDb&& other) noexcept;
    TempDb& operator=(TempDb&&) = delete;
    TempDb(const TempDb&) = delete;
    ~TempDb();

    const std::filesystem::path& path() const { return path_; }
    const std::filesystem::path& dir() const { return dir_; }

private:
    TempDb(std::filesystem::path dir, std::filesystem::path path);
    std::filesystem::path dir_;
    std::filesystem::path path_;
};

// Removes from keep_i the items that lie in a closed virtual folder or below one, the locks read
// with `view` (the view of the library the copy was taken from). Nothing when no lock is closed.
Result<void, CoreError> drop_locked_items(Connection& copy, LockView view);

Result<std::int64_t, CoreError> keep_i_count(Connection& copy);
Result<std::int64_t, CoreError> keep_g_count(Connection& copy);

// Deletes from the copy everything outside the scope (its statements in their fixed order);
// InvalidArgument when nothing is left to export.
Result<void, CoreError> prune(Connection& copy, const OtherLibraryScope& scope, LockView view);

// What tests replace: the clock of the temporary name, and a look at the temporary file's path
// once its folder exists (before the copy is written).
struct Hooks {
    Clock clock;
    std::function<void(const std::filesystem::path&)> on_temp_path;
};

// MergeOps::add_to_other_library with hooks.
Result<MergeReport, CoreError> add_to_other_library(Library& lib, const std::filesystem::path& target,
                                                    const OtherLibraryScope& scope, const Hooks& hooks);

} // namespace other_library
} // namespace kesta::core
