// The virtual-folder tree: listing with rolled-up counts, and the structural edits (create,
// rename, move, sort, duplicate, delete). Every walk over the tree is bounded, so a damaged table
// cannot make the store loop. Structural edits inside closed folders are refused as FolderLocked
// ("invalid argument: folderLocked").
#include "kesta/core/library/vfolders.hpp"
#include "counted_items.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/actor.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/query.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/tags.hpp"
#include "kesta/core/text.hpp"
#include "vfolder_common.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <optional>

#include <oneapi/tbb/parallel_for.h>
#include <unordered_map>
#include <unordered_set>

namespace kesta::core {

namespace {

// The folders in sidebar order; the count (column 4) is filled in afterwards.
constexpr std::string_view kListSql =
    "SELECT v.id, v.parent_id, v.name, v.sort_order, 0,\n"
    "v.color, v.icon, v.description,\n"
    "EXISTS(SELECT 1 FROM quick_access q WHERE q.kind='vfolder' AND q.target_id=v.id),\n"
    "v.auto_tags, v.show_subfolder_content\n"
    "FROM vfolders v\n"
    "ORDER BY v.parent_id IS NOT NULL, v.parent_id, v.sort_order, v.id";

// Memberships grouped by item: the item index covers both columns.
constexpr std::string_view kMembershipSql =
    "SELECT item_id, vfolder_id FROM vfolder_items ORDER BY item_id, vfolder_id";
// Both ends are inclusive, so ranges that are to be added up must not share an item. The order by
// item matters as well: the pass notices a new item by the change of id.
constexpr std::string_view kMembershipInRangeSql = "SELECT item_id, vfolder_id FROM vfolder_items WHERE "
                                                   "item_id BETWEEN ?1 AND ?2 ORDER BY item_id, vfolder_id";

// Column positions follow kListSql. Column 4 is the constant 0 there, so item_count means nothing
// until count_vfolder_items has run.
Result<VFolder, CoreError> vfolder_rows(const Statement& row) {
    VFolder out;
    KESTA_TRY(id, row.get_i64(0));
    KESTA_TRY(parent, row.get_opt_i64(1));
    KESTA_TRY(name, row.get_text(2));
    KESTA_TRY(order, row.get_i64(3));
    KESTA_TRY(count, row.get_i64(4));
    KESTA_TRY(color, row.get_opt_text(5));
    KESTA_TRY(icon, row.get_opt_text(6));
    KESTA_TRY(description, row.get_text(7));
    KESTA_TRY(quick, row.get_i64(8));
    KESTA_TRY(auto_tags, row.get_bytes(9));
    KESTA_TRY(show, row.get_i64(10));
    out.id = id;
    out.parent_id = parent;
    out.name = std::move(name);
    out.sort_order = order;
    out.item_count = count;
    out.color = std::move(color);
    out.icon = std::move(icon);
    out.description = std::move(description);
    out.quick_access = quick != 0;
    out.auto_tags = parse_auto_tags(auto_tags);
    out.show_subfolder_content = show != 0;
    return out;
}

// Fills in every folder's count: the live items filed in the folder itself or in a sub-folder
// whose way up to it passes only folders that show their sub-folders' content, each item once.
// One pass over the memberships in item order against the live items in id order; a damaged
// tree that loops ends each folder's way up where it comes back on itself.
Result<void, CoreError> count_vfolder_items(Connection& conn, const OtherReader* others,
                                            std::span<const std::int64_t> excluded,
                                            std::vector<VFolder>& folders) {
    // Maps a folder id to its place in `folders`. The places, not the ids, index all the vectors
    // below.
    std::unordered_map<std::int64_t, std::size_t> at;
    at.reserve(folders.size());
    std::int64_t max_id = 0;
    bool dense = true;
    for (std::size_t i = 0; i < folders.size(); ++i) {
        at.emplace(folders[i].id, i);
        dense = dense && folders[i].id > 0;
        max_id = std::max(max_id, folders[i].id);
    }
    // Ids are mostly dense: a table by id spares a hash lookup per membership.
    constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    std::vector<std::size_t> by_id;
    // The table is used when ids are positive and the highest is at most 16 times the number of
    // folders plus 1024. For 10 folders that is 1184; an id of 1185 would switch to the hash map.
    // This bounds the memory a few folders with huge ids could claim.
    if (dense && static_cast<std::uint64_t>(max_id) <= 16 * folders.size() + 1024) {
        by_id.assign(static_cast<std::size_t>(max_id) + 1, kNone);
        for (std::size_t i = 0; i < folders.size(); ++i)
            by_id[static_cast<std::size_t>(folders[i].id)] = i;
    }
    // An id that is not among the listed folders gives nullopt by either route.
    const auto position = [&](std::int64_t id) -> std::optional<std::size_t> {
        if (!by_id.empty()) {
            // The sign is tested before the cast, since a negative id would turn into a huge
            // unsigned one.
            if (id < 0 || static_cast<std::uint64_t>(id) >= by_id.size() ||
                by_id[static_cast<std::size_t>(id)] == kNone)
                return std::nullopt;
            return by_id[static_cast<std::size_t>(id)];
        }
        const auto it = at.find(id);
        return it == at.end() ? std::nullopt : std::optional(it->second);
    };

    // Each folder's roll-up targets: itself, then its ancestors while each one shows its
    // sub-folders' content.
    std::vector<std::size_t> target_start(folders.size() + 1, 0);
    // All target lists lie end to end: those of folder d run from target_start[d] up to
    // target_start[d + 1]. With A holding B, B holding C, and A and B showing their sub-folders'
    // content, targets is 0, 1, 0, 2, 1, 0 and the starts are 0, 1, 3, 6.
    std::vector<std::size_t> targets;
    targets.reserve(folders.size() * 4);
    for (std::size_t d = 0; d < folders.size(); ++d) {
        target_start[d] = targets.size();
        targets.push_back(d);
        for (std::size_t cur = d;;) {
            const auto& parent = folders[cur].parent_id;
            if (!parent)
                break;
            const auto p = at.find(*parent);
            // The parent's flag decides, not the child's. If B hides its sub-folders' content, C's
            // items count in C alone, even when A above B shows its own.
            if (p == at.end() || !folders[p->second].show_subfolder_content)
                break;
            // Searches just the part that belongs to folder d; other folders' lists may well hold
            // the same ancestor.
            if (std::find(targets.begin() + static_cast<std::ptrdiff_t>(target_start[d]), targets.end(),
                          p->second) != targets.end())
                break;
            targets.push_back(p->second);
            cur = p->second;
        }
    }
    // The closing entry gives the last folder an end like the others, so the counting loop needs
    // no special case.
    target_start[folders.size()] = targets.size();

    // The counted items are read once, from their indexes; the memberships of each id range are
    // then counted against them, on a reader of its own.
    KESTA_TRY(ends, item_ends(conn));
    // Built before any parallel work starts and only queried after that, so the range counts can
    // share it.
    KESTA_TRY(counted, CountedItems::read(conn, excluded, ends));
    // The counts of the items of one id range, or of all: every membership of an item lies in its
    // range, so the ranges' counts add up.
    const auto count_in = [&](Connection& c,
                              const IdRange* range) -> Result<std::vector<std::int64_t>, CoreError> {
        KESTA_TRY(members, c.prepare_cached(range ? kMembershipInRangeSql : kMembershipSql));
        if (range)
            KESTA_CHECK(members.bind_all(range->first, range->last));
        std::vector<std::int64_t> counts(folders.size(), 0);
        // The item (by its place in the pass, from 1) last counted in each folder: an item filed
        // twice under one folder counts once there.
        std::vector<std::uint64_t> counted_last(folders.size(), 0);
        // Places start at 1, which leaves 0 in counted_last to mean that no item has been counted
        // there yet.
        std::uint64_t place = 0;
        std::int64_t previous = 0;
        for (;;) {
            KESTA_TRY(row, members.step());
            if (!row)
                break;
            // Both key columns hold integers (integer affinity); the typed reads' checks cost a
            // third of the pass.
            const std::int64_t item = sqlite3_column_int64(members.get(), 0);
            const std::int64_t folder = sqlite3_column_int64(members.get(), 1);
            // The test for place 0 covers the first row: `previous` starts at 0, and without it an
            // item with id 0 would not be seen as new.
            if (place == 0 || item != previous) {
                ++place;
                previous = item;
            }
            if (!counted.contains(item))
                continue;
            // A membership of a folder missing from the listing counts nowhere.
            const std::optional<std::size_t> f = position(folder);
            if (!f)
                continue;
            for (std::size_t k = target_start[*f]; k < target_start[*f + 1]; ++k) {
                const std::size_t t = targets[k];
                // Say item 7 is filed in B and C, both showing up in A. The first row counts it in
                // B and A; the second counts it in C but finds A already marked with this place,
                // so A gains 1 and not 2.
                if (counted_last[t] != place) {
                    counted_last[t] = place;
                    ++counts[t];
                }
            }
        }
        return counts;
    };

    KESTA_TRY(ranges, split_id_ranges(conn, others));
    std::vector<std::int64_t> counts;
    // Without ranges the whole table is counted in one pass on the connection at hand.
    if (ranges.empty()) {
        KESTA_TRY(all, count_in(conn, nullptr));
        counts = std::move(all);
    } else {
        // Every part starts out as a failure, so one that was not filled in would surface as an
        // error and not as missing items.
        std::vector<Result<std::vector<std::int64_t>, CoreError>> parts(
            ranges.size(), fail(CoreError::sqlite("not counted")));
        // Each task writes only its own element and the vector does not change size meanwhile, so
        // no locking is needed here. The tasks read through `others`, which therefore has to be
        // set whenever there are ranges.
        tbb::parallel_for(std::size_t{0}, ranges.size(), [&](std::size_t p) {
            const IdRange range{ranges[p].first, ranges[p].second};
            parts[p] = (*others)([&](Connection& c) { return count_in(c, &range); });
        });
        counts.assign(folders.size(), 0);
        // The first failed range, in range order, fails the whole count; partial sums are not
        // handed out.
        for (auto& part : parts) {
            if (!part)
                return fail(std::move(part).error());
            for (std::size_t i = 0; i < folders.size(); ++i)
                counts[i] += (*part)[i];
        }
    }
    // Written last, once all counting has succeeded, so an error leaves the folders' counts as
    // they were.
    for (std::size_t i = 0; i < folders.size(); ++i)
        folders[i].item_count = counts[i];
    return {};
}

// The properties a duplicate copies, as read from a source row.
struct FolderCopy {
    std::int64_t id = 0;
    std::optional<std::int64_t> parent_id;
    std::string name;
    std::int64_t sort_order = 0;
    std::string description;
    std::optional<std::string> color;
    std::optional<std::string> icon;
    // Kept as the stored text and not parsed, so a copy gets exactly what the source has.
    std::string auto_tags;
    std::int64_t show_subfolder_content = 1;
};

// Columns from `first` on: name, sort_order, description, color, icon, auto_tags, show_subfolder_content.
Result<void, CoreError> read_copy(const Statement& row, int first, FolderCopy& out) {
    // All columns are read before the first assignment, so an error leaves `out` untouched. The id
    // and the parent are not part of this and are set by the caller.
    KESTA_TRY(name, row.get_text(first));
    KESTA_TRY(order, row.get_i64(first + 1));
    KESTA_TRY(description, row.get_text(first + 2));
    KESTA_TRY(color, row.get_opt_text(first + 3));
    KESTA_TRY(icon, row.get_opt_text(first + 4));
    KESTA_TRY(auto_tags, row.get_bytes(first + 5));
    KESTA_TRY(show, row.get_i64(first + 6));
    out.name = std::move(name);
    out.sort_order = order;
    out.description = std::move(description);
    out.color = std::move(color);
    out.icon = std::move(icon);
    out.auto_tags = std::move(auto_tags);
    out.show_subfolder_content = show;
    return {};
}

// Parent, position and time come as arguments because they differ from the source; everything else
// is taken over as it stands. It writes a vfolders row and nothing more, so the copy gets no items
// and no quick-access entry from here.
Result<std::int64_t, CoreError> insert_copy(Connection& tx, std::optional<std::int64_t> parent_id,
                                            const FolderCopy& src, std::int64_t sort_order,
                                            std::int64_t now) {
    KESTA_TRY(
        st, tx.prepare_cached(
                "INSERT INTO vfolders(parent_id,name,sort_order,description,created_ms,color,icon,auto_tags,"
                "show_subfolder_content)\n       VALUES(?,?,?,?,?,?,?,?,?)"));
    KESTA_CHECK(st.bind_all(parent_id, src.name, sort_order, src.description, now, src.color, src.icon,
                            src.auto_tags, src.show_subfolder_content));
    KESTA_CHECK(st.run());
    return tx.last_insert_rowid();
}

// Same rule as for smart folders: blanks alone are no name. The owned result can be used safely
// inside the edits that follow.
Result<std::string, CoreError> trimmed_vfolder_name(std::string_view name) {
    const std::string_view trimmed = utf8::trim(name);
    if (trimmed.empty())
        return fail(CoreError::invalid_argument("name is empty"));
    return std::string(trimmed);
}

} // namespace

CoreError vfolder_not_found(std::int64_t id) {
    return CoreError::not_found(fmt::format("vfolder {}", id));
}

CoreError folder_locked() {
    return CoreError::folder_locked();
}

// SELECT EXISTS yields one row holding 0 or 1, so an unknown id is a plain false and not an error.
Result<bool, CoreError> vfolder_exists(Connection& conn, std::int64_t id) {
    KESTA_TRY(exists, conn.query_i64("SELECT EXISTS(SELECT 1 FROM vfolders WHERE id=?)", id));
    return exists != 0;
}

// Any actor other than "local" counts as elsewhere. Callers use this to apply lock tests that a
// local edit is spared.
bool edit_from_elsewhere() {
    return current_actor() != "local";
}

// Tells whether a closed lock lies on a folder above this one or, as the flags ask, on the folder
// itself or below it. It does not report an unknown id, so callers test existence separately.
// UNION drops rows already found, which ends both recursions even when the parents loop.
Result<bool, CoreError> vfolder_lock_applies(Connection& conn, std::int64_t vfolder_id, bool include_self,
                                             bool include_descendants, LockView view) {
    std::string sql =
        "WITH RECURSIVE "
        "up(id, parent) AS (SELECT id, parent_id FROM vfolders WHERE id=?1\n"
        "  UNION SELECT v.id, v.parent_id FROM vfolders v JOIN up ON v.id=up.parent),\n"
        "down(id) AS (SELECT ?1 UNION SELECT v.id FROM vfolders v JOIN down ON v.parent_id=down.id)\n";
    // Another process cannot know which locks the running application opened.
    sql += view == LockView::Flags ? "SELECT EXISTS(SELECT 1 FROM vfolder_locks l WHERE l.unlocked=0 AND (0"
                                   : "SELECT EXISTS(SELECT 1 FROM vfolder_locks l WHERE 1 AND (0";
    // The condition was opened with a constant 0, so each clause can simply be appended with OR.
    // `up` starts at the folder itself; leaving out ?1 keeps the folder's own lock from counting
    // unless include_self asks for it.
    sql += " OR l.vfolder_id IN (SELECT id FROM up WHERE id<>?1)";
    if (include_self)
        sql += " OR l.vfolder_id=?1";
    if (include_descendants)
        sql += " OR l.vfolder_id IN (SELECT id FROM down WHERE id<>?1)";
    // Closes the OR group and the EXISTS. The text depends on the view and the two flags alone and
    // the id is bound, so there are at most eight different statements to cache.
    sql += "))";
    KESTA_TRY(st, conn.prepare_cached(sql));
    KESTA_CHECK(st.bind(1, vfolder_id));
    KESTA_TRY(row, st.step());
    if (!row)
        return fail(CoreError::sqlite("query returned no rows"));
    KESTA_TRY(v, st.get_i64(0));
    return v != 0;
}

namespace {

// The folders under closed locks, `lk`, and a selection of the folders against it.
std::string locked_tree_sql(LockView view, std::string_view select) {
    // Another process cannot know which locks the running application opened.
    std::string sql =
        view == LockView::Flags
            ? "WITH RECURSIVE lk(id) AS (SELECT vfolder_id FROM vfolder_locks WHERE unlocked=0\n"
            : "WITH RECURSIVE lk(id) AS (SELECT vfolder_id FROM vfolder_locks\n";
    // Closing is passed down: a lock on A also closes B in A and C in B. UNION drops ids already
    // found, so the recursion ends in a looping tree too.
    sql += "  UNION SELECT v.id FROM vfolders v JOIN lk ON v.parent_id=lk.id)\n";
    sql += select;
    return sql;
}

// `insert(end, id)` exists for vectors and sets alike. A vector keeps the order of the query; a
// set takes the position as a mere hint.
template <class Out>
Result<Out, CoreError> collect_vfolder_ids(Connection& conn, const std::string& sql) {
    KESTA_TRY(st, conn.prepare_cached(sql));
    Out out;
    for (;;) {
        KESTA_TRY(row, st.step());
        if (!row)
            return out;
        KESTA_TRY(id, st.get_i64(0));
        out.insert(out.end(), id);
    }
}

} // namespace

// The exact complement of closed_vfolder_ids: both build the same `lk` and differ in NOT IN
// against IN. For the same data and view, a folder is in one result or the other.
Result<std::unordered_set<std::int64_t>, CoreError> open_vfolder_ids(Connection& conn, LockView view) {
    return collect_vfolder_ids<std::unordered_set<std::int64_t>>(
        conn, locked_tree_sql(view, "SELECT id FROM vfolders WHERE id NOT IN (SELECT id FROM lk)"));
}

// Ids come in ascending order, which the query guarantees and the vector keeps.
Result<std::vector<std::int64_t>, CoreError> closed_vfolder_ids(Connection& conn, LockView view) {
    return collect_vfolder_ids<std::vector<std::int64_t>>(
        conn, locked_tree_sql(view, "SELECT id FROM vfolders WHERE id IN (SELECT id FROM lk) ORDER BY id"));
}

// Orders text with runs of digits compared by their value and all else by code point, so "img2"
// comes before "img10". Equal texts give false both ways, as a sort needs.
bool natural_less(std::string_view a, std::string_view b) {
    const auto is_digit = [](char32_t c) { return c >= U'0' && c <= U'9'; };
    std::size_t i = 0, j = 0;
    for (;;) {
        // The decoding moves copies, so i and j still mark the start of the character if a digit
        // run has to be measured from there.
        std::size_t ni = i, nj = j;
        const auto ca = utf8::next(a, ni);
        const auto cb = utf8::next(b, nj);
        // Text that ends first comes first; when both end together the answer is false.
        if (!ca)
            return cb.has_value();
        if (!cb)
            return false;
        if (is_digit(*ca) && is_digit(*cb)) {
            // Digits are ASCII, one byte each.
            std::size_t ea = i, eb = j;
            while (ea < a.size() && a[ea] >= '0' && a[ea] <= '9')
                ++ea;
            while (eb < b.size() && b[eb] >= '0' && b[eb] <= '9')
                ++eb;
            std::string_view ra = a.substr(i, ea - i), rb = b.substr(j, eb - j);
            // With leading zeros gone, the longer run is the larger number, so nothing is
            // converted and runs of any length cannot overflow. "007" becomes "7" and sorts before
            // "12"; "000" becomes empty and sorts before "1".
            while (!ra.empty() && ra.front() == '0')
                ra.remove_prefix(1);
            while (!rb.empty() && rb.front() == '0')
                rb.remove_prefix(1);
            if (ra.size() != rb.size())
                return ra.size() < rb.size();
            // Runs of the same length compare as text just as they would as numbers.
            if (ra != rb)
                return ra < rb;
            // Equal values are passed over whole, whatever their zeros. "a01" and "a1" therefore
            // count as equal, and their order is left to the caller.
            i = ea;
            j = eb;
            continue;
        }
        if (*ca != *cb)
            return *ca < *cb;
        i = ni;
        j = nj;
    }
}

// Lists all folders, with the items in `excluded` left out of the counts but no folder left out of
// the list.
Result<std::vector<VFolder>, CoreError> VFolderOps::vfolders_outside(std::span<const std::int64_t> excluded) {
    return with_reader([&](Connection& conn) -> Result<std::vector<VFolder>, CoreError> {
        KESTA_TRY(st, conn.prepare_cached(kListSql));
        KESTA_TRY(folders, collect_rows(st, vfolder_rows));
        // The counting may ask for more readers while this one is still in use, and from several
        // threads at once when it splits the work.
        const OtherReader others = [this](const CountRead& read) { return with_reader(read); };
        KESTA_CHECK(count_vfolder_items(conn, &others, excluded, folders));
        return folders;
    });
}

Result<std::unordered_set<std::int64_t>, CoreError> VFolderOps::open_vfolder_ids() {
    const LockView view = lock_view();
    // The qualifier is needed: inside the class the plain name finds this member and hides the
    // free function that takes a connection.
    return with_reader([&](Connection& conn) { return core::open_vfolder_ids(conn, view); });
}

Result<std::vector<std::int64_t>, CoreError> VFolderOps::closed_vfolder_ids() {
    const LockView view = lock_view();
    return with_reader([&](Connection& conn) { return core::closed_vfolder_ids(conn, view); });
}

Result<VFolder, CoreError> VFolderOps::create_vfolder(std::optional<std::int64_t> parent_id,
                                                      std::string_view name) {
    // The name is checked before the transaction opens, so a blank one costs no write.
    KESTA_TRY(trimmed, trimmed_vfolder_name(name));
    return edit_transaction(core(), [&](Connection& tx) -> Result<VFolder, CoreError> {
        if (parent_id) {
            KESTA_TRY(exists, vfolder_exists(tx, *parent_id));
            if (!exists)
                return fail(vfolder_not_found(*parent_id));
        }
        // An absent parent matches the top level through `IS`. The new folder goes after the
        // highest sort_order, or to 0 where there are no siblings yet.
        KESTA_TRY(order,
                  tx.query_i64("SELECT COALESCE(MAX(sort_order)+1, 0) FROM vfolders WHERE parent_id IS ?",
                               parent_id));
        KESTA_CHECK(tx.execute("INSERT INTO vfolders(parent_id,name,sort_order,created_ms) VALUES(?,?,?,?)",
                               parent_id, trimmed, order, std::max<std::int64_t>(now_ms(), 0)));
        // Built from the values just written, without reading the row back. Fields not set here
        // keep VFolder's defaults, which must therefore agree with the defaults of the columns the
        // INSERT does not name.
        VFolder out;
        out.id = tx.last_insert_rowid();
        out.parent_id = parent_id;
        out.name = trimmed;
        out.sort_order = order;
        return out;
    });
}

Result<void, CoreError> VFolderOps::rename_vfolder(std::int64_t id, std::string_view name) {
    KESTA_TRY(trimmed, trimmed_vfolder_name(name));
    const bool guarded = edit_from_elsewhere();
    // The same held writer serves the lock test and the UPDATE, so both see one state.
    auto w = lock_writer();
    // Bridges and plug-ins may not relabel a folder that its password hides from them.
    if (guarded) {
        KESTA_TRY(locked, vfolder_lock_applies(*w, id, true, false, lock_view()));
        if (locked)
            return fail(folder_locked());
    }
    KESTA_TRY(changed, w->execute("UPDATE vfolders SET name=? WHERE id=?", trimmed, id));
    // SQLite counts a matched row as changed even if the name is the same, so zero can only mean
    // that the id is unknown.
    if (changed == 0)
        return fail(vfolder_not_found(id));
    return {};
}

Result<void, CoreError> VFolderOps::move_vfolder(std::int64_t id, std::optional<std::int64_t> parent_id,
                                                 std::int64_t index) {
    const LockView view = lock_view();
    return edit_transaction(core(), [&](Connection& tx) -> Result<void, CoreError> {
        KESTA_TRY(exists, vfolder_exists(tx, id));
        if (!exists)
            return fail(vfolder_not_found(id));
        // Asks about the folders above only. A folder with a closed lock of its own may be moved;
        // one inside a closed folder may not.
        KESTA_TRY(locked, vfolder_lock_applies(tx, id, false, false, view));
        if (locked)
            return fail(folder_locked());
        if (parent_id) {
            std::int64_t reads = 0;
            // Starts at the new parent itself, so a single test catches both the folder as its own
            // parent and a parent somewhere below it. A parent or ancestor that does not exist
            // ends in NotFound for that id.
            for (std::optional<std::int64_t> cur = parent_id; cur;) {
                if (*cur == id)
                    return fail(
                        CoreError::invalid_argument("cannot move a folder into itself or its descendant"));
                KESTA_TRY(st, tx.prepare_cached("SELECT parent_id FROM vfolders WHERE id=?"));
                KESTA_CHECK(st.bind(1, *cur));
                KESTA_TRY(row, st.step());
                if (!row)
                    return fail(vfolder_not_found(*cur));
                // Stops a climb through parents that loop without meeting the moved folder.
                if (++reads > kTreeWalkBudget)
                    return fail(CoreError::invalid_argument("virtual folder tree is corrupt (cycle)"));
                KESTA_TRY(up, st.get_opt_i64(0));
                cur = up;
            }
        }
        KESTA_TRY(st, tx.prepare_cached(
                          "SELECT id FROM vfolders WHERE parent_id IS ? AND id<>? ORDER BY sort_order, id"));
        KESTA_CHECK(st.bind_all(parent_id, id));
        KESTA_TRY(siblings, collect_rows(st, id_rows));
        // Positions are counted without the moved folder, and values out of range go to the
        // nearest end. With siblings {4, 7}, moving 2 to index 1 gives 4, 2, 7, numbered 0, 1, 2.
        const auto at = std::clamp<std::int64_t>(index, 0, static_cast<std::int64_t>(siblings.size()));
        siblings.insert(siblings.begin() + at, id);
        KESTA_CHECK(tx.execute("UPDATE vfolders SET parent_id=? WHERE id=?", parent_id, id));
        for (std::size_t pos = 0; pos < siblings.size(); ++pos) {
            KESTA_TRY(upd, tx.prepare_cached("UPDATE vfolders SET sort_order=? WHERE id=?"));
            KESTA_CHECK(upd.bind_all(static_cast<std::int64_t>(pos), siblings[pos]));
            KESTA_CHECK(upd.run());
        }
        return {};
    });
}

// Rewrites sort_order by natural name order for the children of one folder, or of the top level
// when no parent is given; `recursive` does the same on each level below.
Result<void, CoreError> VFolderOps::sort_vfolders(std::optional<std::int64_t> parent_id, bool recursive,
                                                  bool ascending) {
    return edit_transaction(core(), [&](Connection& tx) -> Result<void, CoreError> {
        if (parent_id) {
            KESTA_TRY(exists, vfolder_exists(tx, *parent_id));
            if (!exists)
                return fail(vfolder_not_found(*parent_id));
        }
        struct Child {
            std::int64_t id;
            // Folded once on reading, so the sort does not fold names anew in each comparison.
            std::string folded;
            std::int64_t sort_order;
        };
        // Holds the parents whose children are still to be sorted; an empty optional stands for
        // the top level.
        std::vector<std::optional<std::int64_t>> stack{parent_id};
        // A folder enters the stack from here at most once, so the walk ends even if parents loop.
        std::unordered_set<std::int64_t> pushed;
        while (!stack.empty()) {
            const auto parent = stack.back();
            stack.pop_back();
            KESTA_TRY(st,
                      tx.prepare_cached("SELECT id, name, sort_order FROM vfolders WHERE parent_id IS ?"));
            KESTA_CHECK(st.bind(1, parent));
            KESTA_TRY(children, collect_rows(st, [](const Statement& row) -> Result<Child, CoreError> {
                          KESTA_TRY(id, row.get_i64(0));
                          KESTA_TRY(name, row.get_text(1));
                          KESTA_TRY(order, row.get_i64(2));
                          return Child{id, fold_vietnamese(name), order};
                      }));
            // Restores the present order first. The stable sort that follows keeps it among names
            // it finds equal, so "a1" and "a01" stay as they stood.
            std::sort(children.begin(), children.end(), [](const Child& a, const Child& b) {
                return a.sort_order != b.sort_order ? a.sort_order < b.sort_order : a.id < b.id;
            });
            std::stable_sort(children.begin(), children.end(),
                             [](const Child& a, const Child& b) { return natural_less(a.folded, b.folded); });
            // Reversing the finished list turns ties round as well, so descending is the exact
            // mirror of ascending.
            if (!ascending)
                std::reverse(children.begin(), children.end());
            for (std::size_t pos = 0; pos < children.size(); ++pos) {
                KESTA_TRY(upd, tx.prepare_cached("UPDATE vfolders SET sort_order=? WHERE id=?"));
                KESTA_CHECK(upd.bind_all(static_cast<std::int64_t>(pos), children[pos].id));
                KESTA_CHECK(upd.run());
                if (recursive && pushed.insert(children[pos].id).second)
                    stack.push_back(children[pos].id);
            }
        }
        return {};
    });
}

// Copies the folder with everything below it and puts the copy beside the source. Only folders are
// copied: the new ones hold no items.
Result<VFolder, CoreError> VFolderOps::duplicate_vfolder(std::int64_t id) {
    const LockView view = lock_view();
    return edit_transaction(core(), [&](Connection& tx) -> Result<VFolder, CoreError> {
        // Here the folders below matter too, since the whole subtree is read and copied: one
        // closed lock above, on or under the folder refuses the duplicate.
        KESTA_TRY(locked, vfolder_lock_applies(tx, id, true, true, view));
        if (locked)
            return fail(folder_locked());
        FolderCopy source;
        {
            KESTA_TRY(
                st, tx.prepare_cached("SELECT parent_id, name, sort_order, description, color, icon, "
                                      "auto_tags, show_subfolder_content\n       FROM vfolders WHERE id=?"));
            KESTA_CHECK(st.bind(1, id));
            KESTA_TRY(row, st.step());
            if (!row)
                return fail(vfolder_not_found(id));
            KESTA_TRY(parent, st.get_opt_i64(0));
            source.id = id;
            source.parent_id = parent;
            // Starts at column 1 because column 0 holds the parent; the query for the children has
            // the id in that place.
            KESTA_CHECK(read_copy(st, 1, source));
        }
        const std::int64_t now = std::max<std::int64_t>(now_ms(), 0);
        KESTA_CHECK(tx.execute("UPDATE vfolders SET sort_order=sort_order+1 WHERE parent_id IS ?1 AND "
                               "(sort_order>?2 OR (sort_order=?2 AND id>?3))",
                               source.parent_id, source.sort_order, id));
        // The siblings after the source have moved up by one to make room. With siblings at 1, 2
        // and 3 and the source at 2, the last one is now at 4 and the copy takes 3.
        KESTA_TRY(top, insert_copy(tx, source.parent_id, source, source.sort_order + 1, now));
        // Pairs a source folder with its copy: the children of the first are inserted under the
        // second. For 1 holding 2 holding 3, the pair of 1 yields a copy of 2, whose pair then
        // yields the copy of 3.
        std::vector<std::pair<std::int64_t, std::int64_t>> stack{{id, top}};
        // Sources already copied, beginning with the top one. In a looping table each is copied
        // once and the walk still ends.
        std::unordered_set<std::int64_t> copied{id};
        while (!stack.empty()) {
            const auto [from, to] = stack.back();
            stack.pop_back();
            KESTA_TRY(st,
                      tx.prepare_cached("SELECT id, name, sort_order, description, color, icon, auto_tags, "
                                        "show_subfolder_content\n       FROM vfolders WHERE parent_id=? "
                                        "ORDER BY sort_order, id"));
            KESTA_CHECK(st.bind(1, from));
            // The children are read in full before the first insert, so the query is not running
            // over a table that is being added to.
            KESTA_TRY(children, collect_rows(st, [](const Statement& row) -> Result<FolderCopy, CoreError> {
                          FolderCopy child;
                          KESTA_TRY(child_id, row.get_i64(0));
                          child.id = child_id;
                          KESTA_CHECK(read_copy(row, 1, child));
                          return child;
                      }));
            for (const auto& child : children) {
                if (!copied.insert(child.id).second)
                    continue;
                // Children keep their sort_order, which is enough to keep their order, as the new
                // parent has no other children.
                KESTA_TRY(copy, insert_copy(tx, to, child, child.sort_order, now));
                stack.emplace_back(child.id, copy);
            }
        }
        // Filled from the source's values without reading the new row back. The item count and
        // quick access stay at their defaults, as the copy was given neither.
        VFolder out;
        out.id = top;
        out.parent_id = source.parent_id;
        out.name = source.name;
        out.sort_order = source.sort_order + 1;
        out.color = source.color;
        out.icon = source.icon;
        out.description = source.description;
        out.auto_tags = parse_auto_tags(source.auto_tags);
        out.show_subfolder_content = source.show_subfolder_content != 0;
        return out;
    });
}

// Refused while a closed lock lies above, on or below the folder, as the whole subtree is
// affected. The DELETE names the folder's own row alone; what becomes of sub-folders and
// memberships is up to the table definitions.
Result<void, CoreError> VFolderOps::delete_vfolder(std::int64_t id) {
    auto w = lock_writer();
    KESTA_TRY(locked, vfolder_lock_applies(*w, id, true, true, lock_view()));
    if (locked)
        return fail(folder_locked());
    KESTA_TRY(changed, w->execute("DELETE FROM vfolders WHERE id=?", id));
    // No matched row means there was no such folder, so deleting the same one twice gives NotFound
    // the second time.
    if (changed == 0)
        return fail(vfolder_not_found(id));
    return {};
}

} // namespace kesta::core
