/*
 * Copies virtual folders and smart folders from another library, giving them new ids and
 * translating the links between them. parent_order lists row indexes with parents ahead of
 * children, and the merge functions rely on such an order, since place finds a parent's new id in
 * the map filled by earlier rows. merge_vfolders has to run before merge_smart_folders, whose
 * rules are rewritten by remap_folder_rules with the finished VfolderMap. A folder that fails is
 * noted in errors and stays out of the map, so its children fail as well.
 */
#include "kesta/core/merge.hpp"

#include "kesta/base/try.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/library_core.hpp"
#include "store_access.hpp"
#include "merge_internal.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace kesta::core::merge {

// Makes repeated passes, placing a node once it has no parent or its parent is placed. For (1,
// parent 2), (2, none), (3, parent 9) the first pass places index 1, the second index 0, and the
// third nothing, so order is {1, 0} and left_over is {2}. Nodes in a parent cycle, and those below
// it, end in left_over too.
ParentOrder parent_order(std::span<const std::pair<std::int64_t, std::optional<std::int64_t>>> nodes) {
    ParentOrder out;
    std::unordered_set<std::int64_t> placed;
    std::vector<std::size_t> pending(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i)
        pending[i] = i;
    for (;;) {
        std::vector<std::size_t> next;
        for (std::size_t pos : pending) {
            const auto& [id, parent] = nodes[pos];
            if (!parent || placed.contains(*parent)) {
                placed.insert(id);
                out.order.push_back(pos);
            } else {
                next.push_back(pos);
            }
        }
        // Equal sizes mean the pass placed nothing and another would not either. Otherwise pending
        // has shrunk, so the loop ends; empty input returns on the first pass.
        if (next.empty() || next.size() == pending.size()) {
            out.left_over = std::move(next);
            return out;
        }
        pending = std::move(next);
    }
}

namespace {

CoreError parent_not_copied() {
    return CoreError::invalid_argument("parent was not copied");
}

// (parent here, sort order here) of a folder: under the copy of its parent at its own position, or
// at the top level after this library's folders.
template <class Map>
Result<std::pair<std::optional<std::int64_t>, std::int64_t>, CoreError>
place(const Map& map, std::optional<std::int64_t> parent, std::int64_t sort_order, std::int64_t base) {
    if (!parent) {
        // With base 4, a top-level folder at position 2 lands at 6, and one at position -3 counts
        // as 0 and lands at 4. The overflow check turns a huge source position into an error for
        // that folder.
        std::int64_t at = 0;
        if (__builtin_add_overflow(base, std::max<std::int64_t>(sort_order, 0), &at))
            return fail(CoreError::invalid_argument("position out of range"));
        return std::pair{std::optional<std::int64_t>{}, at};
    }
    auto it = map.find(*parent);
    if (it == map.end())
        return fail(parent_not_copied());
    return std::pair{std::optional<std::int64_t>(it->second), sort_order};
}

} // namespace

Result<void, CoreError> merge_vfolders(LibraryCore& lib, std::span<const std::size_t> order,
                                       std::span<const SourceVfolder> rows, VfolderMap& map,
                                       std::uint64_t& vfolders, std::vector<std::string>& errors,
                                       std::span<const std::pair<std::int64_t, std::int64_t>> members,
                                       const ItemMap& items) {
    auto w = StoreAccess::writer(lib);
    Connection& conn = *w;
    KESTA_TRY(tx, Transaction::begin(conn));
    // Read once ahead of the loop, so the top-level folders share one offset and keep their
    // relative order. Reading it again after each insert would push later folders further and
    // further down.
    KESTA_TRY(base, conn.query_i64("SELECT COALESCE(MAX(sort_order)+1,0) FROM vfolders WHERE parent_id IS NULL"));
    for (std::size_t pos : order) {
        const SourceVfolder& row = rows[pos];
        auto id = in_savepoint(conn, [&]() -> Result<std::int64_t, CoreError> {
            // An import id that a folder here already carries is dropped from the copy; the folder
            // itself is still copied. The check runs per row, so it also sees ids inserted earlier
            // in this loop.
            std::optional<std::string> import_id = row.import_id;
            if (import_id) {
                KESTA_TRY(taken, conn.query_i64("SELECT EXISTS(SELECT 1 FROM vfolders WHERE import_id=?)", *import_id));
                if (taken)
                    import_id.reset();
            }
            KESTA_TRY(placed, place(map, row.parent_id, row.sort_order, base));
            KESTA_TRY(insert, conn.prepare_cached("INSERT INTO vfolders(parent_id,name,sort_order,description,"
                                                  "import_id,created_ms,color,icon,auto_tags,show_subfolder_content)\n"
                                                  "VALUES(?,?,?,?,?,?,?,?,?,?)"));
            KESTA_CHECK(insert.bind_all(placed.first, row.name, placed.second, row.description, import_id,
                                        row.created_ms, row.color, row.icon, row.auto_tags,
                                        row.show_subfolder_content));
            KESTA_CHECK(insert.run());
            return conn.last_insert_rowid();
        });
        if (!id) {
            errors.push_back(fmt::format("virtual folder {}: {}", row.name, id.error().text()));
            continue;
        }
        // Recorded after success alone. For a child of a folder missing here, place returns the
        // "parent was not copied" error.
        map[row.id] = *id;
        ++vfolders;
    }
    // Runs after the folder loop because it needs the finished map. A pair whose folder or item
    // has no counterpart here is passed over without a note, whereas an SQL error leaves the
    // function before the commit.
    for (const auto& [folder, item] : members) {
        const auto f = map.find(folder);
        const auto i = items.find(item);
        if (f == map.end() || i == items.end())
            continue;
        KESTA_TRY(add, conn.prepare_cached("INSERT OR IGNORE INTO vfolder_items(vfolder_id,item_id) VALUES(?,?)"));
        KESTA_CHECK(add.bind_all(f->second, i->second));
        KESTA_CHECK(add.run());
    }
    return tx.commit();
}

// Returns how many rules lost their folder, summed over nested groups. If the map holds 7 -> 31, a
// "folders" rule with value 7 becomes 31 and counts 0; a value 8 that is not in the map becomes -1
// and counts 1. Nodes of another kind, field or operator stay untouched and count 0.
std::uint32_t remap_folder_rules(json::Value& node, const VfolderMap& vfolders) {
    json::Object* object = node.as_object();
    if (!object)
        return 0;
    const json::Value* kind = node.find("kind");
    if (!kind || !kind->as_string())
        return 0;
    if (*kind->as_string() == "group") {
        auto children = object->find("children");
        if (children == object->end() || !children->second.as_array())
            return 0;
        std::uint32_t n = 0;
        for (json::Value& child : *children->second.as_array())
            n += remap_folder_rules(child, vfolders);
        return n;
    }
    if (*kind->as_string() != "rule")
        return 0;
    const json::Value* field = node.find("field");
    const json::Value* op = node.find("op");
    if (!field || !op || !field->as_string() || *field->as_string() != "folders" || !op->as_string() ||
        (*op->as_string() != "is" && *op->as_string() != "isNot"))
        return 0;
    // The JSON number may be held as signed or unsigned, so both are tried. An unsigned value
    // above the int64 maximum, a text or an absent value leaves id empty and is treated like an
    // unmapped folder.
    std::optional<std::int64_t> id;
    if (const json::Value* value = node.find("value")) {
        if (const auto* i = value->as_i64())
            id = *i;
        else if (const auto* u = value->as_u64(); u && *u <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
            id = static_cast<std::int64_t>(*u);
    }
    const auto mapped = id ? vfolders.find(*id) : vfolders.end();
    if (mapped != vfolders.end()) {
        node["value"] = json::Value(mapped->second);
        return 0;
    }
    // Keeping the source number would make the rule point at whatever folder happens to have that
    // id here.
    node["value"] = json::Value(std::int64_t{-1});
    return 1;
}

Result<void, CoreError> merge_smart_folders(LibraryCore& lib, std::span<const std::size_t> order,
                                            std::span<const SourceSmartFolder> rows, const VfolderMap& vfolders,
                                            std::uint64_t& smart_folders, std::vector<std::string>& errors,
                                            SmartFolderMap& map) {
    auto w = StoreAccess::writer(lib);
    Connection& conn = *w;
    KESTA_TRY(tx, Transaction::begin(conn));
    KESTA_TRY(base,
              conn.query_i64("SELECT COALESCE(MAX(sort_order)+1,0) FROM smart_folders WHERE parent_id IS NULL"));
    for (std::size_t pos : order) {
        const SourceSmartFolder& row = rows[pos];
        // A copy is edited, since the source rows are const. Text that does not parse as JSON is
        // stored as it came.
        std::optional<std::string> rules = row.rules_json;
        if (rules) {
            if (auto tree = json::parse_value(*rules)) {
                // The note is added before the insert, so a folder that then fails to insert
                // leaves two entries in errors.
                if (const std::uint32_t n = remap_folder_rules(*tree, vfolders); n != 0)
                    errors.push_back(fmt::format(
                        "smart folder {}: {} rule(s) pointed at a virtual folder that was not copied", row.name, n));
                // Written back even when n is 0, because rules whose folder was mapped have
                // changed without being counted.
                rules = json::write_value(*tree);
            }
        }
        auto id = [&]() -> Result<std::int64_t, CoreError> {
            KESTA_TRY(placed, place(map, row.parent_id, row.sort_order, base));
            KESTA_TRY(insert, conn.prepare_cached("INSERT INTO smart_folders(parent_id,name,is_group,rules_json,"
                                                  "sort_order,created_ms) VALUES(?,?,?,?,?,?)"));
            KESTA_CHECK(insert.bind_all(placed.first, row.name, row.is_group, rules, placed.second, row.created_ms));
            KESTA_CHECK(insert.run());
            return conn.last_insert_rowid();
        }();
        if (!id) {
            errors.push_back(fmt::format("smart folder {}: {}", row.name, id.error().text()));
            continue;
        }
        // Later rows find their parent through this entry, just as in merge_vfolders.
        map[row.id] = *id;
        ++smart_folders;
    }
    return tx.commit();
}

} // namespace kesta::core::merge
