#pragma once
// Password locks of virtual folders as the store keeps them. While a lock is closed, the items of
// its folder and of every folder below it are left out of every item view. The store only keeps
// the Argon2 hash; checking passwords is the application's business.
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/sqlite.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

namespace kesta::core {

// Whose view of the `unlocked` flags a reader takes. The flags are written by the running
// application and outlive it when it dies, so only that application may honour them; every other
// process (the MCP server reads the library read-only) treats each lock as closed.
enum class LockView { Flags, AllClosed };

struct VFolderLock {
    std::int64_t vfolder_id = 0;
    std::string hint;
    bool unlocked = false;
    friend bool operator==(const VFolderLock&, const VFolderLock&) = default;
};

// True for an item filed in no closed folder and in no descendant of one. The recursive set
// follows parent links down from every closed lock, so a lock covers its whole subtree.
inline constexpr std::string_view NOT_LOCKED_CLAUSE =
    "i.id NOT IN (SELECT lvi.item_id FROM vfolder_items lvi WHERE lvi.vfolder_id IN (\n"
    "     WITH RECURSIVE lk(id) AS (SELECT vfolder_id FROM vfolder_locks WHERE unlocked=0\n"
    "                               UNION SELECT v.id FROM vfolders v JOIN lk ON v.parent_id=lk.id)\n"
    "     SELECT id FROM lk))";

// The same with every lock closed, whatever its flag.
inline constexpr std::string_view NOT_LOCKED_CLAUSE_ALL_CLOSED =
    "i.id NOT IN (SELECT lvi.item_id FROM vfolder_items lvi WHERE lvi.vfolder_id IN (\n"
    "     WITH RECURSIVE lk(id) AS (SELECT vfolder_id FROM vfolder_locks\n"
    "                               UNION SELECT v.id FROM vfolders v JOIN lk ON v.parent_id=lk.id)\n"
    "     SELECT id FROM lk))";

std::string_view not_locked_clause(LockView view);

// Whether some lock is closed; queries add the lock condition only then.
Result<bool, CoreError> any_vfolder_locked(Connection& conn, LockView view);

// The given ids that lie in a closed folder or below one; ids naming no item are left out.
Result<std::unordered_set<std::int64_t>, CoreError>
locked_item_ids(Connection& conn, std::span<const std::int64_t> ids, LockView view);

// A lock hint as stored: control characters dropped, at most 120 characters kept, then trimmed.
std::string clean_lock_hint(std::string_view hint);

} // namespace kesta::core

template <>
struct kesta::json::Record<kesta::core::VFolderLock> {
    static constexpr std::string_view name = "VFolderLock";
    static constexpr auto fields = StaticList{req("vfolderId", &kesta::core::VFolderLock::vfolder_id),
                                              req("hint", &kesta::core::VFolderLock::hint),
                                              req("unlocked", &kesta::core::VFolderLock::unlocked)};
};
