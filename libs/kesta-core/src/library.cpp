#include "kesta/core/library.hpp"

#include "kesta/base/clock.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/schema.hpp"
#include "kesta/core/text.hpp"
#include "library_open.hpp"

#include <fmt/core.h>

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <chrono>

namespace kesta::core {

namespace {

constexpr std::string_view kWriterPragmas =
    "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA foreign_keys=ON;";

// The last few texts a connection folded. A rule tree tests the same columns of one row many times
// over (a name rule folds the name and the title for each of its texts), and folding, checking
// and copying them again each time is most of what such a count costs.
class FoldCache {
public:
    // The pointer leads into a slot, so it holds only until an add reuses that slot.
    const std::string* find(std::string_view text) const {
        for (const auto& slot : slots_)
            if (slot.used && slot.text == text)
                return &slot.folded;
        return nullptr;
    }
    // Slots are replaced in turn, whether or not they were hit since: the fifth text added goes
    // into slot 0 again. The text is copied because the caller's view points into memory that
    // SQLite owns.
    const std::string& add(std::string_view text, std::string folded) {
        Slot& slot = slots_[next_];
        next_ = (next_ + 1) % slots_.size();
        slot.used = true;
        slot.text.assign(text);
        slot.folded = std::move(folded);
        return slot.folded;
    }

private:
    struct Slot {
        // Without this flag an empty text would match a slot that was never filled.
        bool used = false;
        std::string text, folded;
    };
    std::array<Slot, 4> slots_;
    std::size_t next_ = 0;
};

// NULL folds to an empty text, while numbers and blobs are an error. Only texts that passed the
// UTF-8 check enter the cache, so a hit needs no second check.
void vfold_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
    switch (sqlite3_value_type(argv[0])) {
    case SQLITE_NULL:
        sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
        return;
    case SQLITE_TEXT: {
        // The text is fetched before its byte count: fetching may convert the value to UTF-8, and
        // the count must be that of the converted form.
        const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(argv[0]));
        std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_value_bytes(argv[0])));
        auto& cache = *static_cast<FoldCache*>(sqlite3_user_data(ctx));
        const std::string* folded = cache.find(text);
        if (!folded) {
            if (!utf8::is_valid(text)) {
                sqlite3_result_error(ctx, "vfold: text is not valid UTF-8", -1);
                return;
            }
            folded = &cache.add(text, fold_vietnamese(text));
        }
        // An empty result (an empty title, say) needs no copy of its own.
        if (folded->empty())
            sqlite3_result_text(ctx, "", 0, SQLITE_STATIC);
        else
            sqlite3_result_text64(ctx, folded->data(), folded->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
        return;
    }
    default:
        sqlite3_result_error(ctx, "vfold: argument must be text or NULL", -1);
    }
}

} // namespace

// The function, the busy timeout, then the pragmas: the set-up every connection gets.
Result<void, CoreError> set_up_connection(Connection& conn, std::string_view pragmas) {
    KESTA_CHECK(register_vfold(conn));
    if (sqlite3_busy_timeout(conn.get(), Library::kBusyTimeoutMs) != SQLITE_OK)
        return fail(conn.error());
    return conn.execute_batch(pragmas);
}

// Connections never see a user path as a URI (SQLite here reads "file:..." names as URIs): they
// open the absolute, symlink-resolved path.
Result<std::string, CoreError> canonical_library_path(const std::filesystem::path& path) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(path, ec);
    if (ec)
        return fail(CoreError(IoError{ec, {}}));
    // Only the part of the path that exists is resolved, so this also works for a database that is
    // yet to be created.
    auto canon = std::filesystem::weakly_canonical(abs, ec);
    if (ec)
        return fail(CoreError(IoError{ec, {}}));
    std::string out = canon.native();
    // The leading slash is what keeps a name from being read as a URI: "file:x" in /data comes out
    // as "/data/file:x".
    if (out.empty() || out.front() != '/')
        return fail(CoreError(IoError::invalid_input("database path is not absolute")));
    return out;
}

// The deterministic flag holds because the result depends on the argument alone; the cache changes
// the cost, not the answer.
Result<void, CoreError> register_vfold(Connection& conn) {
    // The connection owns its cache and deletes it when it closes (or when the call fails).
    if (sqlite3_create_function_v2(conn.get(), "vfold", 1, SQLITE_UTF8 | SQLITE_DETERMINISTIC, new FoldCache,
                                   vfold_function, nullptr, nullptr,
                                   [](void* cache) { delete static_cast<FoldCache*>(cache); }) != SQLITE_OK)
        return fail(conn.error());
    return {};
}

// Copies the database, under its own file name, into a new folder beside it and returns that
// folder. The label "v3" gives "backup-v3-" and the day, then the same name with "-2" if that
// folder exists.
Result<std::filesystem::path, CoreError> backup_db(Connection& conn, const std::filesystem::path& db_path,
                                                   std::string_view label) {
    std::filesystem::path parent = db_path.parent_path();
    if (parent.empty())
        parent = ".";
    const std::filesystem::path name = db_path.filename();
    if (name.empty() || name == "." || name == "..")
        return fail(CoreError::invalid_argument("database path has no file name"));

    using namespace std::chrono;
    const std::int64_t ms = now_ms();
    // Whole days since the epoch, so the day is that of UTC and not of the local zone: 86,399,999
    // ms is still day 0.
    const year_month_day date{sys_days{days{ms / 86'400'000}}};
    const std::string base =
        fmt::format("backup-{}-{:04}-{:02}-{:02}", label, static_cast<int>(date.year()),
                    static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()));

    std::filesystem::path folder;
    for (int n = 1;; ++n) {
        folder = parent / (n == 1 ? base : fmt::format("{}-{}", base, n));
        // Making the folder both tests and claims the name, so two backups at once cannot end up
        // in the same one. Only a name already in use leads to the next number; another error, or
        // a clash at number 1000, ends the search.
        if (::mkdir(folder.c_str(), 0777) == 0)
            break;
        if (errno != EEXIST || n == 1000)
            return fail(CoreError(IoError::last_os()));
    }

    std::error_code ec;
    auto target = std::filesystem::absolute(folder / name, ec);
    if (ec)
        target = folder / name;
    // SQLite writes the copy itself, so committed changes that still sit in a write-ahead log are
    // included, which a plain copy of the file would miss.
    auto st = conn.prepare("VACUUM INTO ?");
    Result<std::int64_t, CoreError> copied = st ? Result<std::int64_t, CoreError>{} : fail(st.error());
    if (st) {
        if (auto b = st->bind(1, lossy_utf8(target.native())); !b)
            copied = fail(b.error());
        else
            copied = st->run();
    }
    if (!copied) {
        // This call made the folder, so removing it whole takes away only a partial copy. The
        // caller gets the error of the copy, not that of the removal.
        std::filesystem::remove_all(folder, ec);
        return fail(copied.error());
    }
    return folder;
}

// The path stays as the caller gave it, while open_path_ is the resolved form that new readers
// open.
LibraryCore::LibraryCore(std::filesystem::path path, std::string open_path, Connection writer, bool read_only)
    : path(std::move(path)), read_only(read_only), open_path_(std::move(open_path)),
      writer_(std::in_place, std::move(writer)) {}

LibraryCore::~LibraryCore() = default;

// The LibraryCore base is complete before the first ops object receives *this, but the sibling ops
// members are not, so an ops constructor must not reach for another one through the library.
Library::Library(Private, std::filesystem::path path, std::string open_path, Connection writer,
                 bool read_only)
    : LibraryCore(std::move(path), std::move(open_path), std::move(writer), read_only),
      auto_import_(new AutoImportOps(*this)), cull_(new CullOps(*this)), dorsk_(new DorskOps(*this)),
      drop_(new DropOps(*this)), edits_(new EditOps(*this)), folders_(new FolderOps(*this)),
      groups_(new GroupOps(*this)), hashes_(new HashOps(*this)), icons_(new IconOps(*this)),
      iptc_(new IptcOps(*this)), items_(new ItemOps(*this)), listing_(new ListingOps(*this)),
      locks_(new LockOps(*this)), merge_(new MergeOps(*this)), quick_access_(new QuickAccessOps(*this)),
      scan_(new ScanOps(*this)), tags_(new TagOps(*this)), vfolders_(new VFolderOps(*this)),
      xmp_(new XmpOps(*this)) {}

Library::~Library() = default;

Result<std::shared_ptr<Library>, CoreError> Library::open_deferred(const std::filesystem::path& path) {
    if (auto parent = path.parent_path(); !parent.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(parent, ec);
        if (ec)
            return fail(CoreError(IoError{ec, {}}));
    }
    KESTA_TRY(open_path, canonical_library_path(path));
    // SQLite takes no mutex of its own for this connection, so callers must see to it that one
    // thread at a time uses it.
    KESTA_TRY(conn,
              Connection::open(open_path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX));
    KESTA_CHECK(register_vfold(conn));
    if (sqlite3_busy_timeout(conn.get(), kBusyTimeoutMs) != SQLITE_OK)
        return fail(conn.error());

    // The version is read before any pragma: switching a newer file to WAL would rewrite its header.
    KESTA_TRY(version, user_version(conn));
    if (version > kSchemaVersion)
        return fail(CoreError(SchemaTooNew{version}));
    // Version 0 is what a new file reports, so there is nothing to back up. For an older versioned
    // file the copy is taken before anything here changes it, and a failed backup stops the
    // opening.
    if (version >= 1 && version < kSchemaVersion)
        KESTA_CHECK(backup_db(conn, path, fmt::format("v{}", version)));

    KESTA_CHECK(conn.execute_batch(kWriterPragmas));
    // Another connection may have changed the version since the first read, so the migrations
    // start from the value that holds now.
    KESTA_TRY(current, user_version(conn));
    if (current > kSchemaVersion)
        return fail(CoreError(SchemaTooNew{current}));
    KESTA_CHECK(run_migrations(conn, current));

    return std::make_shared<Library>(Private{}, path, std::move(open_path), std::move(conn), false);
}

Result<std::shared_ptr<Library>, CoreError> Library::open(const std::filesystem::path& path,
                                                          std::shared_ptr<const VolumeProbe> probe) {
    // The probe has to be in place before the volume status is worked out, as that step may depend
    // on it; a null probe leaves the library's own setting alone.
    KESTA_TRY(lib, open_deferred(path));
    if (probe)
        lib->folders().set_volume_probe(std::move(probe));
    // On failure the handle goes out of scope here, which closes it.
    KESTA_CHECK(lib->folders().init_volume_status());
    return lib;
}

// Reuses the connection returned last, or opens a new one after the pool's lock is released, so a
// slow open does not hold up other threads. Pooled connections were set up when they were opened
// and skip that step.
Result<Connection, CoreError> LibraryCore::take_reader() {
    {
        auto idle = readers_.lock();
        if (!idle->empty()) {
            Connection conn = std::move(idle->back());
            idle->pop_back();
            return conn;
        }
    }
    // Readers never create the file: one that vanished must not come back empty.
    const int flags = read_only ? (SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX)
                                : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    KESTA_TRY(conn, Connection::open(open_path_, flags));
    KESTA_CHECK(set_up_connection(conn, kReaderPragmas));
    return conn;
}

// The limit is on idle connections only; nothing here bounds how many are in use at once.
void LibraryCore::return_reader(Connection conn) {
    {
        auto idle = readers_.lock();
        if (idle->size() < kMaxIdleReaders) {
            idle->push_back(std::move(conn));
            return;
        }
    }
    // A surplus connection closes here, outside the pool's lock.
}

std::size_t LibraryCore::idle_readers() {
    return readers_.lock()->size();
}

} // namespace kesta::core
