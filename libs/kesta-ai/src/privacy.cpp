#include "kesta/ai/privacy.hpp"

#include "kesta/core/library/locks.hpp"
#include "kesta/core/library/vfolders.hpp"
#include "kesta/core/library_core.hpp"

#include <algorithm>

namespace kesta::ai::privacy {

Result<LockedSet, core::CoreError> locked_vfolders(core::Library& library) {
    auto locks = library.locks().vfolder_locks();
    if (!locks)
        return fail(std::move(locks).error());
    LockedSet out;
    // The unlocked flag is the application's business: every lock row hides its folder here.
    for (const auto& lock : *locks)
        out.lock_ids.push_back(lock.vfolder_id);
    if (out.lock_ids.empty())
        return out;
    std::sort(out.lock_ids.begin(), out.lock_ids.end());
    auto folders = library.vfolders().vfolders_outside({});
    if (!folders)
        return fail(std::move(folders).error());
    out.folders = with_descendants(out.lock_ids, *folders);
    return out;
}

std::unordered_set<std::int64_t> with_descendants(std::span<const std::int64_t> ids,
                                                  std::span<const core::VFolder> folders) {
    std::unordered_set<std::int64_t> out(ids.begin(), ids.end());
    // Passes until one adds nothing, so a child listed before its parent is still found.
    for (bool grew = true; grew;) {
        grew = false;
        for (const auto& f : folders)
            if (f.parent_id && out.contains(*f.parent_id) && out.insert(f.id).second)
                grew = true;
    }
    return out;
}

} // namespace kesta::ai::privacy
