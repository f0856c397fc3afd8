// The folder scan: walk, match the files with the folder's items by path key and then by file
// identity, and write the plan in short transactions. Rows are never deleted and the user's
// ratings, labels, texts and tags are never written here.
#include "kesta/base/clock.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/path_text.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/folders.hpp"
#include "kesta/core/fts.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/scan.hpp"
#include "kesta/core/library/xmp.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/scan.hpp"
#include "kesta/core/text.hpp"
#include "kesta/core/xmp_sync.hpp"
#include "scan_sql.hpp"
#include "store_access.hpp"

#include <fmt/core.h>
#include <oneapi/tbb/task_group.h>
#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <exception>
#include <memory_resource>
#include <new>
#include <system_error>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <variant>

namespace kesta::core {

namespace {

constexpr std::string_view kScanFolderLog = "kesta_core::scan";

// A row of the folder; its texts live in the Known that holds it.
struct Existing {
    std::string_view key;
    std::string_view rel_path;
    std::int64_t id = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ms = 0;
    std::int64_t dev = 0;
    std::int64_t inode = 0;
    bool missing = false;
    bool seen = false; // matched by path key in this scan
};

using Identity = std::tuple<std::int64_t, std::int64_t, std::int64_t, std::int64_t>;

struct IdentityHash {
    std::size_t operator()(const Identity& k) const noexcept {
        std::size_t h = std::hash<std::int64_t>()(std::get<0>(k));
        for (std::int64_t v : {std::get<1>(k), std::get<2>(k), std::get<3>(k)})
            h = h * 1000003u ^ std::hash<std::int64_t>()(v);
        return h;
    }
};

Identity identity_of(const Found& f) {
    return {f.dev, f.inode, f.size, f.mtime_ms};
}
Identity identity_of(const Existing& e) {
    return {e.dev, e.inode, e.size, e.mtime_ms};
}

struct Insert {
    const Found* found;
    std::string_view key; // the found path's key, worked out once by the clash filter
};
struct Update {
    std::int64_t id;
    bool changed;
    bool was_missing;
    const Found* found;
};
struct Move {
    std::int64_t id;
    bool changed;
    const Found* found;
};
struct MarkMissing {
    std::int64_t id;
};
using Op = std::variant<Insert, Update, Move, MarkMissing>;

struct FolderFacts {
    std::string path;
    std::optional<std::string> volume_key;
    std::string volume_kind;
    std::string kind;
};

Result<FolderFacts, CoreError> read_folder(Library& lib, std::int64_t folder_id) {
    FolderFacts facts;
    KESTA_TRY(path, StoreAccess::with_reader(
                        lib, [&](Connection& conn) -> Result<std::optional<std::string>, CoreError> {
                            KESTA_TRY(st, conn.prepare_cached("SELECT path FROM folders WHERE id=?"));
                            KESTA_CHECK(st.bind(1, folder_id));
                            KESTA_TRY(row, st.step());
                            if (!row)
                                return std::optional<std::string>{};
                            KESTA_TRY(p, st.get_bytes(0));
                            return std::optional<std::string>{std::move(p)};
                        }));
    if (!path)
        return fail(CoreError::not_found(fmt::format("folder {}", folder_id)));
    facts.path = std::move(*path);
    KESTA_CHECK(StoreAccess::with_reader(lib, [&](Connection& conn) -> Result<void, CoreError> {
        KESTA_TRY(st, conn.prepare_cached("SELECT volume_key, volume_kind, kind FROM folders WHERE id=?"));
        KESTA_CHECK(st.bind(1, folder_id));
        KESTA_TRY(row, st.step());
        if (!row)
            return fail(CoreError::not_found(fmt::format("folder {}", folder_id)));
        KESTA_TRY(key, st.get_opt_text(0));
        KESTA_TRY(vkind, st.get_opt_text(1));
        KESTA_TRY(kind, st.get_opt_text(2));
        facts.volume_key = std::move(key);
        facts.volume_kind = vkind.value_or("local");
        facts.kind = kind.value_or("dir");
        return {};
    }));
    return facts;
}

struct Counters {
    std::uint64_t added = 0, updated = 0, removed = 0;
};

// Adds the time since `from` to `into` when the caller asked for phase times; answers now.
using Clock = std::chrono::steady_clock;
Clock::time_point lap(ScanPhases* phases, ScanPhases::Duration ScanPhases::* into, Clock::time_point from) {
    if (!phases)
        return from;
    const auto now = Clock::now();
    phases->*into += now - from;
    return now;
}

// The walk's files, one per path key: the same name in two Unicode forms is one name.
struct Kept {
    std::vector<const Found*> files;
    // The path key of each kept file: its own path, or one of `converted`.
    std::vector<std::string_view> keys;
    std::deque<std::string> converted; // keys that differ from their path; a deque never moves them
};

Kept keep_one_per_key(const WalkResult& walked) {
    Kept kept;
    const std::size_t n = walked.found.size();
    std::vector<std::string_view> keys;
    keys.reserve(n);
    std::unordered_set<std::string_view> converted;
    for (const Found& f : walked.found) {
        if (!utf8::is_ascii(f.rel_path))
            if (std::string key = path_key(f.rel_path); key != f.rel_path) {
                keys.push_back(kept.converted.emplace_back(std::move(key)));
                converted.insert(keys.back());
                continue;
            }
        keys.push_back(f.rel_path);
    }
    // Paths are unique, so two files share a key only when it is not the path of one of them:
    // only the keys that were converted can clash.
    kept.files.reserve(n);
    kept.keys.reserve(n);
    std::unordered_set<std::string_view> taken;
    for (std::size_t i = 0; i < n; ++i) {
        const Found& f = walked.found[i];
        if (!converted.empty() && converted.contains(keys[i]) && !taken.insert(keys[i]).second) {
            log::warn(kScanFolderLog,
                      "scan: {} has the same name as another file in another Unicode form; ignored",
                      f.rel_path);
            continue;
        }
        kept.files.push_back(&f);
        kept.keys.push_back(keys[i]);
    }
    return kept;
}

// The folder's rows, one per key: present before missing, then the smaller id, in the order read.
// Their keys and paths are copied into `texts_`, a few blocks rather than allocations a row. A key
// finds its row through `slots_`, open addressing at most half full: a lookup reads one slot and
// its row where a map of nodes chased pointers over the heap (most of a rescan's matching time
// went there), and letting the whole go is two frees rather than a walk over every node.
class Known {
public:
    void reserve(std::size_t rows) {
        rows_.reserve(rows);
        if (rows * 2 > slots_.size())
            rehash(rows * 2);
    }

    Existing* find(std::string_view key) {
        if (slots_.empty())
            return nullptr;
        const std::size_t hash = std::hash<std::string_view>()(key);
        for (std::size_t at = hash & mask_;; at = (at + 1) & mask_) {
            const Slot slot = slots_[at];
            if (slot.row == 0)
                return nullptr;
            if (slot.tag == tag_of(hash) && rows_[slot.row - 1].key == key)
                return &rows_[slot.row - 1];
        }
    }

    // The row held for `key`, or, when there is none, `row` added with a copy of the key: then the
    // answer's second is true and the caller sets the row's rel_path.
    std::pair<Existing*, bool> emplace(std::string_view key, const Existing& row) {
        if ((rows_.size() + 1) * 2 > slots_.size())
            rehash(std::max<std::size_t>(slots_.size() * 2, 1024));
        const std::size_t hash = std::hash<std::string_view>()(key);
        std::size_t at = hash & mask_;
        for (;; at = (at + 1) & mask_) {
            const Slot slot = slots_[at];
            if (slot.row == 0)
                break;
            if (slot.tag == tag_of(hash) && rows_[slot.row - 1].key == key)
                return {&rows_[slot.row - 1], false};
        }
        rows_.push_back(row);
        rows_.back().key = keep(key);
        slots_[at] = Slot{static_cast<std::uint32_t>(rows_.size()), tag_of(hash)};
        return {&rows_.back(), true};
    }

    std::vector<Existing>& rows() { return rows_; }

    std::string_view keep(std::string_view text) {
        if (text.empty())
            return {};
        char* at = static_cast<char*>(texts_.allocate(text.size(), 1));
        std::memcpy(at, text.data(), text.size());
        return {at, text.size()};
    }

private:
    struct Slot {
        std::uint32_t row = 0; // 1 + the row's place; 0 for an empty slot
        std::uint32_t tag = 0; // high bits of the key's hash, so most other keys are passed unread
    };
    static std::uint32_t tag_of(std::size_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

    void rehash(std::size_t wanted) {
        std::size_t size = 1024;
        while (size < wanted)
            size *= 2;
        slots_.assign(size, Slot{});
        mask_ = size - 1;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            const std::size_t hash = std::hash<std::string_view>()(rows_[i].key);
            std::size_t at = hash & mask_;
            while (slots_[at].row != 0)
                at = (at + 1) & mask_;
            slots_[at] = Slot{static_cast<std::uint32_t>(i + 1), tag_of(hash)};
        }
    }

    std::pmr::monotonic_buffer_resource texts_;
    std::vector<Existing> rows_;
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

// A text column as stored, without a copy; valid until the statement steps on.
std::string_view column_view(const Statement& st, int col) {
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(st.get(), col));
    return text ? std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(st.get(), col)))
                : std::string_view();
}

constexpr std::string_view kKnownSql = "SELECT COALESCE(path_key, rel_path),rel_path,id,size,mtime_ms,dev,"
                                       "inode,missing FROM items WHERE folder_id=?";
// The same with what the sidecar pass asks of each row besides its presence: whether it was ever
// synced.
constexpr std::string_view kKnownAndSyncSql =
    "SELECT COALESCE(path_key, rel_path),rel_path,id,size,mtime_ms,dev,inode,missing,xmp_mtime_ms IS NULL "
    "FROM items WHERE folder_id=?";

// The folder's rows into `known`, and, when asked for, their facts for the sidecar pass. False
// when `stop` came first.
Result<bool, CoreError> read_known_on(Connection& conn, std::int64_t folder_id, bool network,
                                      std::size_t expected, Known& known, SyncRowFacts* facts = nullptr,
                                      const std::stop_token& stop = {}) {
    known.reserve(expected);
    KESTA_TRY(st, conn.prepare_cached(facts ? kKnownAndSyncSql : kKnownSql));
    KESTA_CHECK(st.bind(1, folder_id));
    std::string converted;
    std::optional<std::string> last_dir;
    for (std::size_t n = 1;; ++n) {
        KESTA_TRY(row, st.step());
        if (!row)
            break;
        if (n % 4096 == 0 && stop.stop_requested())
            return false;
        Existing e;
        KESTA_TRY(id, st.get_i64(2));
        KESTA_TRY(size, st.get_i64(3));
        KESTA_TRY(mtime, st.get_i64(4));
        KESTA_TRY(dev, st.get_i64(5));
        KESTA_TRY(inode, st.get_i64(6));
        KESTA_TRY(missing, st.get_i64(7));
        e.id = id;
        e.size = size;
        e.mtime_ms = mtime;
        e.dev = network ? 0 : dev;
        e.inode = inode;
        e.missing = missing != 0;
        // Rows stored without a path key are matched by the key of their path.
        std::string_view raw = column_view(st, 0);
        if (!utf8::is_ascii(raw)) {
            converted = path_key(raw);
            raw = converted;
        }
        const std::string_view rel = column_view(st, 1);
        // Every present row counts, trashed and companion ones too: what holds for all of them holds
        // for the fewer rows the sidecar pass reads.
        if (facts && !e.missing) {
            KESTA_TRY(unsynced, st.get_i64(8));
            facts->unsynced = facts->unsynced || unsynced != 0;
            // Rows come in key order, so a directory's rows mostly follow one another.
            const auto slash = rel.rfind('/');
            const std::string_view dir =
                slash == std::string_view::npos ? std::string_view() : rel.substr(0, slash);
            if (!last_dir || *last_dir != dir) {
                last_dir.emplace(dir);
                facts->dirs.emplace(dir);
            }
        }
        auto [held, fresh] = known.emplace(raw, e);
        if (fresh) {
            held->rel_path = rel == held->key ? held->key : known.keep(rel);
            continue;
        }
        const bool better = held->missing != e.missing ? !e.missing : e.id < held->id;
        if (better) {
            e.key = held->key;
            e.rel_path = rel == held->key ? held->key : known.keep(rel);
            *held = e;
        }
    }
    return true;
}

Result<void, CoreError> read_known(Library& lib, std::int64_t folder_id, bool network, std::size_t expected,
                                   Known& known) {
    auto conn = StoreAccess::writer(lib);
    KESTA_CHECK(read_known_on(*conn, folder_id, network, expected, known));
    return {};
}

// The folder's rows read on a pooled reader while the pool walks: the calling thread's share of
// the work beside the walk's. They stand for the rows under the folder lock, and their facts for
// the sidecar pass's reading, only while no connection has committed anything since they were
// read, which the reader's data version tells (it moves with every commit of another connection,
// the library's writer among them); else they are read again.
class KnownAhead {
public:
    KnownAhead() = default;
    // Its facts ask it whether they still hold, so it stays where it was made.
    KnownAhead(const KnownAhead&) = delete;
    KnownAhead& operator=(const KnownAhead&) = delete;

    void read(Library& lib, std::int64_t folder_id, bool network, const std::stop_token& stop) {
        if (stop.stop_requested())
            return;
        auto lease = StoreAccess::lease_reader(lib);
        if (!lease)
            return;
        auto known = std::make_unique<Known>();
        SyncRowFacts facts;
        Connection& conn = (*lease)->conn();
        auto version = [&]() -> Result<std::optional<std::int64_t>, CoreError> {
            // One snapshot for the version and the rows; a read has nothing to commit.
            KESTA_TRY(snapshot, Transaction::begin(conn));
            KESTA_TRY(v, conn.query_i64("PRAGMA data_version"));
            KESTA_TRY(whole, read_known_on(conn, folder_id, network, 0, *known, &facts, stop));
            return whole ? std::optional(v) : std::nullopt;
        }();
        // A failed reading leaves the rows to the scan's own, which reports what fails; a stopped
        // one to the stop.
        if (!version || !*version)
            return;
        lease_ = std::move(*lease);
        known_ = std::move(known);
        facts_ = std::move(facts);
        facts_.current = [this] { return current(); };
        version_ = **version;
        network_ = network;
    }

    // Under the folder lock: the rows read ahead, while they still hold. Rows that no longer do
    // are let go at once, before the scan reads its own.
    Known* rows(bool network) {
        if (known_ && (network != network_ || !current())) {
            known_.reset();
            lease_.reset();
        }
        return known_.get();
    }
    // For the sidecar pass after the scan's writes.
    const SyncRowFacts* facts() const { return known_ ? &facts_ : nullptr; }

private:
    bool current() {
        auto now = lease_->conn().query_i64("PRAGMA data_version");
        return now && *now == version_;
    }

    std::unique_ptr<StoreAccess::ReaderLease> lease_;
    std::unique_ptr<Known> known_;
    SyncRowFacts facts_;
    std::int64_t version_ = 0;
    bool network_ = false;
};

Result<std::unordered_set<std::string>, CoreError> read_purged(Library& lib, std::int64_t folder_id) {
    std::unordered_set<std::string> purged;
    KESTA_CHECK(StoreAccess::with_reader(lib, [&](Connection& conn) -> Result<void, CoreError> {
        KESTA_TRY(st, conn.prepare_cached("SELECT path_key FROM purged_files WHERE folder_id=?"));
        KESTA_CHECK(st.bind(1, folder_id));
        for (;;) {
            KESTA_TRY(row, st.step());
            if (!row)
                return {};
            KESTA_TRY(key, st.get_bytes(0));
            purged.insert(std::move(key));
        }
    }));
    return purged;
}

// The newest item id before the walk: a row above it came in while the walk ran (an import), so the
// walk may have listed its directory before the file was there.
Result<std::int64_t, CoreError> newest_item_id(Library& lib) {
    return StoreAccess::with_reader(lib, [](Connection& conn) -> Result<std::int64_t, CoreError> {
        KESTA_TRY(st, conn.prepare_cached("SELECT COALESCE(MAX(id),0) FROM items"));
        KESTA_TRY(row, st.step());
        if (!row)
            return std::int64_t{0};
        return st.get_i64(0);
    });
}

// The writes that bring the known rows in step with the kept files: path-key updates and moves,
// then identity moves and inserts, then the missing marks. Rows newer than `walk_start_id` are not
// marked missing: the walk cannot tell whether it missed them.
std::vector<Op> make_plan(const Kept& kept, Known& known, const std::vector<std::string>& unreadable,
                          const std::unordered_set<std::string>& purged, std::int64_t walk_start_id) {
    std::vector<Op> plan;
    std::vector<std::size_t> unmatched;
    for (std::size_t i = 0; i < kept.files.size(); ++i) {
        const Found& f = *kept.files[i];
        Existing* held = known.find(kept.keys[i]);
        if (!held) {
            unmatched.push_back(i);
            continue;
        }
        Existing& e = *held;
        e.seen = true;
        const bool changed = e.size != f.size || e.mtime_ms != f.mtime_ms;
        const bool identity = e.dev != f.dev || e.inode != f.inode;
        if (e.rel_path != f.rel_path)
            plan.push_back(Move{e.id, changed, &f});
        else if (changed)
            plan.push_back(Update{e.id, true, e.missing, &f});
        else if (identity || e.missing)
            plan.push_back(Update{e.id, false, e.missing, &f});
    }

    std::vector<std::int64_t> to_mark;
    std::unordered_map<Identity, std::int64_t, IdentityHash> by_identity;
    for (const Existing& e : known.rows()) {
        if (e.seen)
            continue;
        if (std::any_of(unreadable.begin(), unreadable.end(), [&](const std::string& dir) {
                // The walk writes both the same way, so the texts compare as they are;
                // "" covers everything.
                return path_within(e.rel_path, dir, {.compare = Within::Compare::text, .folder_ends = ""});
            }))
            continue;
        if (!e.missing && e.id <= walk_start_id)
            to_mark.push_back(e.id);
        if (e.inode != 0)
            by_identity[identity_of(e)] = e.id;
    }

    std::unordered_set<std::int64_t> claimed;
    std::vector<std::size_t> inserts;
    for (std::size_t i : unmatched) {
        const Found& f = *kept.files[i];
        if (!purged.empty() && purged.contains(std::string(kept.keys[i])))
            continue;
        if (f.inode != 0) {
            if (auto it = by_identity.find(identity_of(f)); it != by_identity.end()) {
                claimed.insert(it->second);
                plan.push_back(Move{it->second, true, &f});
                by_identity.erase(it);
                continue;
            }
        }
        inserts.push_back(i);
    }
    // New rows go in path order rather than in the file system's listing order: the path indexes
    // then grow at their ends, and a chunk rewrites a few pages of them instead of most of them
    // (a quarter less time for a first scan of 100,000 files).
    std::sort(inserts.begin(), inserts.end(),
              [&](std::size_t a, std::size_t b) { return kept.keys[a] < kept.keys[b]; });
    plan.reserve(plan.size() + inserts.size() + to_mark.size());
    for (std::size_t i : inserts)
        plan.push_back(Insert{kept.files[i], kept.keys[i]});
    for (std::int64_t id : to_mark)
        if (!claimed.contains(id))
            plan.push_back(MarkMissing{id});
    return plan;
}

// One chunk in one transaction; the counters only move when it commits. The search rows of the
// chunk's new items are written after its item rows, in the same transaction.
Result<void, CoreError> write_chunk(Library& lib, std::int64_t folder_id, std::span<const Op> ops,
                                    Counters& counters, ScanPhases* phases, const XmpReadAhead& ahead,
                                    std::size_t& inserts) {
    Counters local;
    auto t = phases ? Clock::now() : Clock::time_point{};
    const std::size_t first_insert = inserts;
    KESTA_CHECK(edit_transaction(lib, [&](Connection& conn) -> Result<void, CoreError> {
        const std::int64_t added_at = now_ms();
        // Taken once per chunk rather than looked up in the statement cache per row.
        KESTA_TRY(insert, conn.prepare_cached(sql::kInsertItem));
        KESTA_TRY(stamped, conn.prepare_cached(sql::kInsertItemStamped));
        inserts = first_insert; // a transaction run again counts its inserts again
        std::vector<std::pair<std::int64_t, const Found*>> fresh;
        fresh.reserve(ops.size());
        for (const Op& op : ops) {
            if (const auto* u = std::get_if<Update>(&op)) {
                const Found& f = *u->found;
                const std::string fid = file_id_text(f.dev, f.inode);
                if (u->changed) {
                    KESTA_TRY(st, conn.prepare_cached(sql::kUpdateChanged));
                    KESTA_CHECK(st.bind_all(f.size, f.mtime_ms, f.dev, f.inode, fid, u->id));
                    KESTA_CHECK(st.run());
                    ++local.updated;
                } else {
                    KESTA_TRY(st, conn.prepare_cached(sql::kUpdateIdentity));
                    KESTA_CHECK(st.bind_all(f.dev, f.inode, fid, u->id));
                    KESTA_CHECK(st.run());
                    if (u->was_missing)
                        ++local.updated;
                }
            } else if (const auto* m = std::get_if<Move>(&op)) {
                const Found& f = *m->found;
                {
                    KESTA_TRY(st, conn.prepare_cached(sql::kMove));
                    KESTA_CHECK(st.bind_all(f.rel_path, f.name, f.ext, f.size, f.mtime_ms, f.dev, f.inode,
                                            file_id_text(f.dev, f.inode), path_key(f.rel_path), m->id));
                    KESTA_CHECK(st.run());
                }
                if (m->changed) {
                    KESTA_TRY(st, conn.prepare_cached(sql::kClearDerived));
                    KESTA_CHECK(st.bind(1, m->id));
                    KESTA_CHECK(st.run());
                }
                KESTA_CHECK(refresh_fts(conn, m->id));
                ++local.updated;
            } else if (const auto* mm = std::get_if<MarkMissing>(&op)) {
                KESTA_TRY(st, conn.prepare_cached("UPDATE items SET missing=1 WHERE id=?"));
                KESTA_CHECK(st.bind(1, mm->id));
                KESTA_CHECK(st.run());
                ++local.removed;
            } else {
                const Insert& in = std::get<Insert>(op);
                const Found& f = *in.found;
                const std::optional<std::int64_t> created =
                    f.created_ms < 1 ? std::nullopt : std::optional<std::int64_t>(f.created_ms);
                // A file the sidecar pass has already read and found nothing in gets its stamp
                // now, rather than a second write of its row after the scan.
                const std::optional<std::int64_t> stamp = ahead.stamp_for(inserts++);
                Statement& st = stamp ? stamped : insert;
                st.reset();
                KESTA_CHECK(st.bind_all(folder_id, f.rel_path, f.name, f.ext, f.size, f.mtime_ms, f.dev,
                                        f.inode, file_id_text(f.dev, f.inode), added_at, created, in.key));
                if (stamp)
                    KESTA_CHECK(st.bind(13, *stamp));
                KESTA_CHECK(st.run());
                fresh.emplace_back(conn.last_insert_rowid(), &f);
                ++local.added;
            }
        }
        t = lap(phases, &ScanPhases::insert, t);
        if (!fresh.empty()) {
            KESTA_TRY(fts, conn.prepare_cached("INSERT INTO "
                                               "items_fts(rowid,name_folded,title_folded,note_folded,"
                                               "tags_folded,url_folded) VALUES(?,?,'','','','')"));
            for (const auto& [id, f] : fresh) {
                fts.reset();
                KESTA_CHECK(fts.bind_all(id, fold_vietnamese(f->name)));
                KESTA_CHECK(fts.run());
            }
        }
        t = lap(phases, &ScanPhases::index, t);
        return {};
    }));
    lap(phases, &ScanPhases::insert, t); // the commit
    counters.added += local.added;
    counters.updated += local.updated;
    counters.removed += local.removed;
    return {};
}

// Settings of the write connection while a large plan is written, put back on every path.
// SQLite checkpoints the log whenever a commit leaves it past 1000 pages, which in a scan of many
// chunks copies the same index pages into the database over and over: the threshold is 16384
// pages (64 MiB at 4 KiB) instead, and one checkpoint follows the scan's last write. The page
// cache holds a large folder's index pages from one chunk to the next instead of reading them
// again.
class BulkWrite {
public:
    static constexpr std::int64_t kCheckpointPages = 16384;
    static constexpr std::int64_t kCacheKiB = 65536;

    explicit BulkWrite(Library& lib) : lib_(lib) {
        auto conn = StoreAccess::writer(lib_);
        auto pages = conn->query_i64("PRAGMA wal_autocheckpoint");
        auto cache = conn->query_i64("PRAGMA cache_size");
        if (!pages || !cache)
            return;
        if (!conn->execute(fmt::format("PRAGMA wal_autocheckpoint={}", kCheckpointPages)))
            return;
        pages_ = *pages;
        if (conn->execute(fmt::format("PRAGMA cache_size=-{}", kCacheKiB)))
            cache_ = *cache;
    }
    ~BulkWrite() {
        if (!pages_)
            return;
        auto conn = StoreAccess::writer(lib_);
        if (cache_)
            (void)conn->execute(fmt::format("PRAGMA cache_size={}", *cache_));
        (void)conn->execute(fmt::format("PRAGMA wal_autocheckpoint={}", *pages_));
        // Passive: a reader in the middle of the log is not waited for; what it holds back is
        // copied by a later checkpoint.
        (void)conn->execute("PRAGMA wal_checkpoint(PASSIVE)");
    }
    BulkWrite(const BulkWrite&) = delete;
    BulkWrite& operator=(const BulkWrite&) = delete;

private:
    Library& lib_;
    std::optional<std::int64_t> pages_, cache_;
};

// The new files of a plan whose sidecar pass is worth starting early: many, in a folder whose
// sidecars are read at all.
std::vector<const Found*> read_ahead_files(Library& lib, const FolderFacts& folder,
                                           std::span<const Op> plan) {
    std::vector<const Found*> files;
    if (folder.kind == "import")
        return files;
    for (const Op& op : plan)
        if (const auto* in = std::get_if<Insert>(&op))
            files.push_back(in->found);
    if (files.size() <= kScanChunk)
        return {};
    auto settings = lib.xmp().xmp_settings();
    if (!settings || !settings->read)
        return {};
    return files;
}

// What a reading ahead threw, as the scan's error: it allocates for every file, so running out of
// memory is the failure to expect.
CoreError read_ahead_error(const std::exception_ptr& thrown) {
    try {
        std::rethrow_exception(thrown);
    } catch (const std::bad_alloc&) {
        return IoError::os(ENOMEM);
    } catch (const std::system_error& e) {
        return IoError{e.code(), fmt::format("sidecar read-ahead: {}", e.what())};
    } catch (const std::exception& e) {
        return IoError{std::error_code(EIO, std::system_category()),
                       fmt::format("sidecar read-ahead: {}", e.what())};
    } catch (...) {
        return IoError{std::error_code(EIO, std::system_category()), "sidecar read-ahead failed"};
    }
}

// The reading ahead of the sidecar pass on the library's worker threads, waited for on every
// path out of the scan; a scan that ends early cancels what is left of it. What the reading
// throws is kept as its failure, for the scan to end with: it never leaves the task, so neither
// the wait nor the destructor rethrows it.
class ReadAheadTask {
public:
    ReadAheadTask() = default;
    ReadAheadTask(const ReadAheadTask&) = delete;
    ReadAheadTask& operator=(const ReadAheadTask&) = delete;
    ~ReadAheadTask() {
        if (started_) {
            group_.cancel();
            (void)wait();
        }
    }

    template <class F>
    void start(F&& f) {
        try {
            group_.run([this, f = std::forward<F>(f)] {
                try {
                    f();
                } catch (...) {
                    thrown_ = std::current_exception();
                }
            });
            started_ = true;
        } catch (...) {
            thrown_ = std::current_exception();
        }
    }
    // Waits for the reading: whether there was one and it ran to its end, or what it failed with.
    Result<bool, CoreError> finish() {
        const bool complete = started_ && wait();
        started_ = false;
        if (thrown_)
            return fail(read_ahead_error(thrown_));
        return complete;
    }

private:
    bool wait() {
        try {
            return group_.wait() == tbb::task_group_status::complete;
        } catch (...) {
            thrown_ = std::current_exception();
            return false;
        }
    }

    tbb::task_group group_;
    bool started_ = false;
    std::exception_ptr thrown_;
};

// Writes the plan in chunks. Every chunk is whole on its own, so a stop between two leaves a
// consistent library that the next scan completes.
Result<void, CoreError> write_plan(Library& lib, std::int64_t folder_id, std::span<const Op> plan,
                                   const std::stop_token& stop, Counters& counters, ScanStats& stats,
                                   ScanPhases* phases, const XmpReadAhead& ahead) {
    std::size_t inserts = 0; // the plan's Insert ops so far: the index of their files read ahead
    for (std::size_t at = 0; at < plan.size() && !stats.stopped; at += kScanChunk) {
        const std::size_t n = std::min(kScanChunk, plan.size() - at);
        KESTA_CHECK(write_chunk(lib, folder_id, plan.subspan(at, n), counters, phases, ahead, inserts));
        stats.stopped = stop.stop_requested();
    }
    return {};
}

} // namespace

std::string file_id_text(std::int64_t dev, std::int64_t inode) {
    if (inode == 0)
        return {};
    return fmt::format("{}:{}", static_cast<std::uint64_t>(dev), static_cast<std::uint64_t>(inode));
}

Result<ScanStats, CoreError> scan_folder_with(Library& lib, std::int64_t folder_id, const WalkOptions& walk,
                                              const ScanProgress& progress, ScanPhases* phases) {
    const auto started = Clock::now();
    auto t = started;

    // The volume check and the walk take no lock: a slow folder must not hold up the removal of
    // a folder or the import of a file for the walk's length.
    KESTA_TRY(folder, read_folder(lib, folder_id));
    const std::filesystem::path root(folder.path);
    const auto probe = lib.folders().volume_probe();
    const std::optional<std::string_view> expected =
        folder.volume_key ? std::optional<std::string_view>(*folder.volume_key) : std::nullopt;
    if (!probe->online(root, expected)) {
        lib.folders().set_folder_online(folder_id, false);
        return fail(CoreError(FolderOffline{root}));
    }
    lib.folders().set_folder_online(folder_id, true);

    KESTA_TRY(walk_start_id, newest_item_id(lib));
    WalkOptions options = walk;
    options.import_folder = folder.kind == "import";
    options.bookmark_folder = folder.kind == "bookmarks";
    KnownAhead ahead_rows;
    options.meanwhile = [&, also = walk.meanwhile] {
        if (also)
            also();
        ahead_rows.read(lib, folder_id, folder.volume_kind == "network", walk.stop);
    };
    WalkResult walked = walk_folder(root, options, progress);
    ScanStats stats;
    // A walk cut short has not seen every file: reconciling it would mark the rest missing.
    if (walked.stopped) {
        stats.stopped = true;
        return stats;
    }
    const Kept kept = keep_one_per_key(walked);
    t = lap(phases, &ScanPhases::walk, t);
    // The walk's own listings tell the sidecar pass which directories hold no sidecar. A stand-in
    // lister may not show the disk's names, so only the system's listings count.
    SidecarFreeDirs sidecar_free;
    if (!walk.fs || walk.fs == &WalkFs::system())
        sidecar_free.insert(walked.sidecar_free_dirs.begin(), walked.sidecar_free_dirs.end());

    // From here on the folder's rows are read and written by one scan or folder operation at a
    // time. The folder is read again: it may have gone, or moved to another kind of volume,
    // while the walk ran.
    return StoreAccess::with_folder_ops(lib, [&]() -> Result<ScanStats, CoreError> {
        t = lap(phases, &ScanPhases::lock_wait, t);
        KESTA_TRY(current, read_folder(lib, folder_id));
        const bool network = current.volume_kind == "network";
        if (network)
            for (Found& f : walked.found)
                f.dev = 0;

        Known read_now;
        Known* held = ahead_rows.rows(network);
        if (!held) {
            KESTA_CHECK(read_known(lib, folder_id, network, kept.files.size(), read_now));
            held = &read_now;
        }
        Known& known = *held;
        // Files still being written under the settling folder count as seen: a folder holding only
        // those is not offline, and their items are not gone. The rows are looked through only then.
        if (kept.files.empty() && walked.unsettled.empty() &&
            std::any_of(known.rows().begin(), known.rows().end(),
                        [](const Existing& e) { return !e.missing; }))
            return fail(CoreError(FolderOffline{root}));
        KESTA_TRY(purged, read_purged(lib, folder_id));
        std::vector<std::string> kept_as_is = std::move(walked.unreadable);
        kept_as_is.insert(kept_as_is.end(), walked.unsettled.begin(), walked.unsettled.end());
        const std::vector<Op> plan = make_plan(kept, known, kept_as_is, purged, walk_start_id);
        t = lap(phases, &ScanPhases::classify, t);

        // The new files' sidecars and packets are read while their rows are written, which keeps one
        // writer busy and leaves the other cores free.
        XmpReadAhead ahead;
        ReadAheadTask reading;
        if (auto files = read_ahead_files(lib, current, plan); !files.empty())
            reading.start([&ahead, files = std::move(files), &current, &sidecar_free, stop = walk.stop] {
                xmp::read_ahead(ahead, current.path, files, &sidecar_free, stop);
            });

        // The sidecar pass after a first scan writes a stamp on every new item, so the bulk settings
        // last until it is done.
        std::optional<BulkWrite> bulk;
        if (plan.size() > kScanChunk)
            bulk.emplace(lib);
        t = lap(phases, &ScanPhases::insert, t);
        Counters counters;
        KESTA_CHECK(write_plan(lib, folder_id, plan, walk.stop, counters, stats, phases, ahead));
        t = phases ? Clock::now() : t; // the chunks count their own time

        // Both steps run again at the end of the next whole scan, so a stop may skip them.
        stats.stopped = stats.stopped || walk.stop.stop_requested();
        if (!stats.stopped)
            KESTA_CHECK(lib.scan().link_companions(folder_id));
        t = lap(phases, &ScanPhases::companions, t);
        stats.stopped = stats.stopped || walk.stop.stop_requested();
        // A reading that failed ends the scan with its error, also a stopped one; the rows written
        // stay, and the next scan reads their sidecars.
        KESTA_TRY(read_ahead, reading.finish());
        if (!stats.stopped)
            if (auto synced = xmp::sync_folder(lib, folder_id, std::nullopt, walk.stop, &sidecar_free,
                                               read_ahead ? &ahead : nullptr, ahead_rows.facts());
                !synced)
                log::warn(kScanFolderLog, "xmp sync after scan: {}", synced.error().text());
        t = lap(phases, &ScanPhases::sidecars, t);
        bulk.reset();
        lap(phases, &ScanPhases::checkpoint, t);

        stats.files_seen = kept.files.size();
        stats.added = counters.added;
        stats.updated = counters.updated;
        stats.removed = counters.removed;
        stats.elapsed_ms = static_cast<std::uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
        return stats;
    });
}

Result<ScanStats, CoreError> ScanOps::scan_folder(std::int64_t folder_id,
                                                  const std::function<void(std::uint64_t)>& progress) {
    return scan_folder_with(library(), folder_id, WalkOptions{}, progress);
}

} // namespace kesta::core
