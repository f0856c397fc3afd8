#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/folder_locks.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/listing.hpp"
#include "kesta/core/rows.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <map>
#include <numeric>

namespace kesta::core {

namespace {

CoreError folder_not_found(std::int64_t id) {
    return CoreError::not_found(fmt::format("folder {}", id));
}

// A directory while the tree is counted: children by name in byte order, as positions in the flat
// list. A child is always appended after its parent.
struct CountNode {
    std::int64_t count = 0;
    std::size_t parent = 0;
    std::string name;
    std::map<std::string, std::size_t, std::less<>> children;
};

std::vector<CountNode> count_dirs(const std::vector<std::string>& rel_paths) {
    std::vector<CountNode> nodes(1);
    for (const auto& rel : rel_paths) {
        ++nodes[0].count;
        std::size_t current = 0;
        std::size_t start = 0;
        // Every component before the last "/" is a directory; the file name itself is not used.
        for (std::size_t slash = rel.find('/'); slash != std::string::npos; slash = rel.find('/', start)) {
            const std::string_view component(rel.data() + start, slash - start);
            auto found = nodes[current].children.find(component);
            std::size_t child;
            if (found == nodes[current].children.end()) {
                child = nodes.size();
                nodes[current].children.emplace(std::string(component), child);
                nodes.push_back(CountNode{0, current, std::string(component), {}});
            } else {
                child = found->second;
            }
            ++nodes[child].count;
            current = child;
            start = slash + 1;
        }
    }
    return nodes;
}

// The DirNodes of the counted list, built bottom-up so deep trees need no recursion: children come
// after their parents, so walking the list backwards finds each node's children already built.
DirNode build_tree(std::vector<CountNode>& nodes, std::string root_name) {
    std::vector<std::string> rel(nodes.size());
    for (std::size_t i = 1; i < nodes.size(); ++i) {
        const std::string& parent = rel[nodes[i].parent];
        rel[i] = parent.empty() ? nodes[i].name : parent + "/" + nodes[i].name;
    }
    std::vector<DirNode> built(nodes.size());
    for (std::size_t i = nodes.size(); i-- > 0;) {
        DirNode node;
        node.name = i == 0 ? std::move(root_name) : std::move(nodes[i].name);
        node.rel_path = std::move(rel[i]);
        node.item_count = nodes[i].count;
        std::vector<DirNode> children;
        std::vector<std::string> keys;
        children.reserve(nodes[i].children.size());
        for (const auto& [name, pos] : nodes[i].children) {
            keys.push_back(utf8::to_lower_full(name));
            children.push_back(std::move(built[pos]));
        }
        // Stable over the byte order of the map: names equal in lower case keep that order.
        std::vector<std::size_t> order(children.size());
        std::iota(order.begin(), order.end(), std::size_t{0});
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return keys[a] < keys[b]; });
        node.children.reserve(children.size());
        for (std::size_t o : order)
            node.children.push_back(std::move(children[o]));
        built[i] = std::move(node);
    }
    return std::move(built[0]);
}

} // namespace

Result<DirNode, CoreError> FolderOps::dir_tree(std::int64_t folder_id) {
    std::string name;
    std::string kind;
    std::vector<std::string> paths;
    const LockView view = lock_view();
    KESTA_CHECK(with_reader([&](Connection& conn) -> Result<void, CoreError> {
        {
            KESTA_TRY(st, conn.prepare_cached("SELECT name, kind FROM folders WHERE id=?"));
            KESTA_CHECK(st.bind(1, folder_id));
            KESTA_TRY(row, st.step());
            if (!row)
                return fail(folder_not_found(folder_id));
            KESTA_TRY(n, st.get_text(0));
            KESTA_TRY(k, st.get_text(1));
            name = std::move(n);
            kind = std::move(k);
        }
        // Items under a closed lock count in no sub-folder, as in every other count.
        KESTA_TRY(locked, any_vfolder_locked(conn, view));
        std::string sql = "SELECT i.rel_path FROM items i WHERE i.folder_id=? AND i.missing=0 AND "
                          "i.trashed_at_ms IS NULL\nAND i.companion_of IS NULL";
        if (locked)
            sql += fmt::format(" AND {}", not_locked_clause(view));
        KESTA_TRY(st, conn.prepare_cached(sql));
        KESTA_CHECK(st.bind(1, folder_id));
        KESTA_TRY(rows, collect_rows(st, [](const Statement& row) { return row.get_bytes(0); }));
        paths = std::move(rows);
        return {};
    }));

    if (kind == "import") {
        // Import folders are shown flat, whatever their sub-paths.
        DirNode root;
        root.name = std::move(name);
        root.item_count = static_cast<std::int64_t>(paths.size());
        return root;
    }
    auto nodes = count_dirs(paths);
    return build_tree(nodes, std::move(name));
}

Result<void, CoreError> FolderOps::remove_folder(std::int64_t folder_id) {
    return with_folder_ops([&]() -> Result<void, CoreError> {
        {
            auto w = lock_writer();
            KESTA_TRY(tx, Transaction::begin(*w));
            // The search rows and the history carry no foreign key, so they go by hand; the
            // cascades of the folder row take everything else.
            for (std::string_view sql : {
                     std::string_view(
                         "DELETE FROM items_fts WHERE rowid IN (SELECT id FROM items WHERE folder_id=?)"),
                     std::string_view(
                         "DELETE FROM events WHERE item_id IN (SELECT id FROM items WHERE folder_id=?)"),
                 }) {
                KESTA_TRY(st, w->prepare_cached(sql));
                KESTA_CHECK(st.bind(1, folder_id));
                KESTA_CHECK(st.run());
            }
            KESTA_TRY(st, w->prepare_cached("DELETE FROM folders WHERE id=?"));
            KESTA_CHECK(st.bind(1, folder_id));
            KESTA_TRY(changed, st.run());
            if (changed == 0)
                return fail(folder_not_found(folder_id)); // rolled back with the transaction
            KESTA_CHECK(tx.commit());
        }
        lock_online()->erase(folder_id);
        return {};
    });
}

} // namespace kesta::core
