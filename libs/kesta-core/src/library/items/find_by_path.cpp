/*
 * Finds the id of the item stored for a file path. The path is made canonical and turned into a
 * key, each library folder whose key is a prefix of it is tried in turn, and the remainder is
 * looked up as the item's key within that folder. Both sides must pass through path_key, or equal
 * paths would not match.
 */
#include "folder_list.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/text.hpp"
#include "kesta/core/volume.hpp"

namespace kesta::core {

namespace {

// realpath of the path; for a file that does not exist (yet), of its folder with the name put
// back; otherwise the path as given.
std::string canonical_text(const std::filesystem::path& path) {
    if (auto resolved = canonical_path(path))
        return lossy_utf8(resolved->native());
    const auto name = path.filename();
    const auto parent = path.parent_path();
    // "." and ".." are no file names; put back after a resolved folder they would leave the path
    // uncanonical.
    if (!parent.empty() && !name.empty() && name != "." && name != "..")
        if (auto resolved = canonical_path(parent))
            return lossy_utf8((*resolved / name).native());
    return lossy_utf8(path.native());
}

} // namespace

Result<std::optional<std::int64_t>, CoreError> ItemOps::find_item_by_path(const std::filesystem::path& path) {
    const std::string file_key = path_key(canonical_text(path));
    KESTA_TRY(list, folder_paths(core()));
    for (const auto& [folder_id, folder_path] : list) {
        const std::string folder_key = path_key(folder_path);
        if (!std::string_view(file_key).starts_with(folder_key))
            continue;
        std::string_view rest = std::string_view(file_key).substr(folder_key.size());
        // /x/ab is no folder of /x/abc/p.jpg: a separator must follow the folder's key.
        const bool separated =
            (!folder_key.empty() && (folder_key.back() == '/' || folder_key.back() == '\\')) ||
            (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'));
        // An empty rest means that the path is the folder itself, which is no item.
        if (rest.empty() || !separated)
            continue;
        // With folder key "/x" and file key "/x/a/p.jpg", the rest "/a/p.jpg" becomes "a/p.jpg".
        while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\'))
            rest.remove_prefix(1);
        if (rest.empty())
            continue;
        const std::string rel_key = path_key(rest);
        KESTA_TRY(found, with_reader([&](Connection& conn) -> Result<std::optional<std::int64_t>, CoreError> {
                      KESTA_TRY(st,
                                conn.prepare_cached("SELECT id FROM items WHERE folder_id=? AND path_key=? "
                                                    "ORDER BY missing, id LIMIT 1"));
                      // If several rows share the key, the ordering prefers one that is not
                      // missing, then the lowest id.
                      KESTA_CHECK(st.bind_all(folder_id, rel_key));
                      KESTA_TRY(row, st.step());
                      if (!row)
                          return std::optional<std::int64_t>{};
                      KESTA_TRY(id, st.get_i64(0));
                      return std::optional<std::int64_t>{id};
                  }));
        // No match here does not end the search, because another folder in the list, such as one
        // nested in this one, may hold the item.
        if (found)
            return found;
    }
    return std::optional<std::int64_t>{};
}

} // namespace kesta::core
