#pragma once
// The Dorsk tables (albums, photos and their twins, rounds, finished photos) are the store's, but
// their rules are the Dorsk library's: this area only hands it the library's connections, as the
// store's own sources get theirs through StoreAccess. A rule reads on a pooled reader, writes one
// statement under the write lock, or runs a whole change in edit_transaction (edit.hpp), so that
// what was one transaction stays one. The store's own upkeep of the albums' smart-folder records
// sits here too: the opening and the smart-folder deletion need it.
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/sqlite.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kesta::core {

struct DorskAccess; // the Dorsk library's door (libs/kesta-dorsk/src/store/dorsk_access.hpp)

// Nothing public: only the Dorsk library reaches the connections, through DorskAccess.
class DorskOps final : public LibraryArea {
private:
    friend class Library; // builds one per library
    friend struct DorskAccess;
    explicit DorskOps(LibraryCore& core) : LibraryArea(core) {}

    template <class F>
    auto read(F&& body) -> std::invoke_result_t<F, Connection&> {
        return with_reader(std::forward<F>(body));
    }
    auto writer() { return lock_writer(); }
};

} // namespace kesta::core

namespace kesta::core::dorsk {

// An id recorded in the settings' "kesta" block ("smartGroupId", "finalSmartId"): only an
// integer of the i64 range counts; a fraction, a text or a larger number is none.
std::optional<std::int64_t> kesta_id(const json::Value& settings, std::string_view key);

// A smart folder's row with its whole subtree and, in the same transaction, every album's
// "smartGroupId" or "finalSmartId" that named one of them: SQLite hands a freed row id to the next
// smart folder, which must never be taken for the album's. The caller's open transaction on the
// write connection; answers the number of folders deleted (0: no such folder).
Result<std::int64_t, CoreError> delete_smart_tree_in(Connection& tx, std::int64_t folder_id);
// Drops every stored "smartGroupId" that does not name a group whose folders are the album's own
// (a rule "dorskAlbum is <album>"), and every "finalSmartId" that does not name a folder of the
// album's finished photos ("finalChanges is <album>"): what libraries kept from before deletions
// cleared them. Run at each opening; answers the number of albums mended.
Result<std::int64_t, CoreError> mend_smart_refs(Connection& conn);

} // namespace kesta::core::dorsk
