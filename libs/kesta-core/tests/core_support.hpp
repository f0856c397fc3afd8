#pragma once
// Helpers shared by the library tests: raw connections, files of older schema versions built by
// the migration chain itself, and the sqlite3 command-line tool as an outside observer.
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/core/folders.hpp"
#include "kesta/core/fts.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_testing.hpp"
#include "kesta/core/new_library.hpp"
#include "kesta/core/schema.hpp"
#include "kesta/core/sqlite.hpp"
#include "kesta/core/text.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kesta::core::testing {

inline Connection raw_connection(const std::filesystem::path& file) {
    auto conn = Connection::open(std::filesystem::absolute(file).string(),
                                 SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX);
    EXPECT_TRUE(conn.has_value());
    (void)conn->execute_batch("PRAGMA foreign_keys=ON;");
    return std::move(*conn);
}

// A file at schema version `version`, built by the same chain the opening runs.
inline Connection file_at_version(const std::filesystem::path& file, std::int64_t version) {
    Connection conn = raw_connection(file);
    auto r = migrate_until(conn, version);
    EXPECT_TRUE(r.has_value()) << r.error().text();
    return conn;
}

inline void exec(Connection& conn, const std::string& sql) {
    auto r = conn.execute_batch(sql);
    ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().text();
}

inline std::int64_t query_int(Connection& conn, const std::string& sql) {
    auto r = conn.query_i64(sql);
    EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().text());
    return r.value_or(-1);
}

inline std::vector<std::string> query_texts(Connection& conn, const std::string& sql) {
    auto st = conn.prepare(sql);
    EXPECT_TRUE(st.has_value()) << sql;
    if (!st)
        return {};
    auto rows = collect_rows(*st, [](const Statement& row) { return row.get_bytes(0); });
    EXPECT_TRUE(rows.has_value()) << sql;
    return rows.value_or(std::vector<std::string>{});
}

// Output of the sqlite3 command-line tool, trailing newline removed.
inline std::string sqlite3_cli(const std::filesystem::path& file, const std::string& sql) {
    std::string cmd = "sqlite3 '" + file.string() + "' \"" + sql + "\" 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    std::string out;
    std::array<char, 512> buf{};
    while (pipe && fgets(buf.data(), buf.size(), pipe.get()))
        out += buf.data();
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// One item row for TestLibrary::add_item; unset fields take the schema's defaults.
struct ItemSpec {
    std::string name = "img.jpg";
    std::int64_t folder_id = 0; // 0: the library's first folder, created on demand
    std::int64_t rating = 0;
    std::optional<std::string> label = {};
    std::optional<std::string> title = {};
    std::string note = {};
    std::string url = {};
    std::optional<std::int64_t> trashed_at_ms = {};
    std::optional<std::int64_t> companion_of = {};
    bool missing = false;
};

// `unit` written `n` times (texts of a given length in characters, not bytes).
inline std::string repeat(std::string_view unit, std::size_t n) {
    std::string s;
    s.reserve(unit.size() * n);
    for (std::size_t i = 0; i < n; ++i)
        s += unit;
    return s;
}

// A fresh library in a private folder, filled by SQL on its write connection.
class TestLibrary {
public:
    TestLibrary() {
        auto opened = open_new_library(file());
        EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().text());
        if (opened)
            lib = std::move(*opened);
    }

    Library* operator->() const { return lib.get(); }
    Library& operator*() const { return *lib; }
    std::filesystem::path file() const { return dir / "library.sqlite"; }

    std::int64_t add_folder(const std::string& path) {
        auto w = LibraryTesting::writer(*lib);
        auto r = w->execute("INSERT INTO folders(path, name, added_at_ms) VALUES(?, ?, 0)", path,
                            std::filesystem::path(path).filename().string());
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return w->last_insert_rowid();
    }

    std::int64_t add_item(ItemSpec spec = {}) {
        if (spec.folder_id == 0) {
            if (default_folder_ == 0)
                default_folder_ = add_folder("/photos");
            spec.folder_id = default_folder_;
        }
        const std::string rel = std::to_string(++items_added_) + "/" + spec.name;
        std::string ext;
        if (auto dot = spec.name.rfind('.'); dot != std::string::npos)
            ext = spec.name.substr(dot + 1);
        auto w = LibraryTesting::writer(*lib);
        auto r = w->execute("INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, "
                            "rating, label, title, note, url, trashed_at_ms, companion_of, missing) "
                            "VALUES(?, ?, ?, ?, 1, 0, 0, ?, ?, ?, ?, ?, ?, ?, ?)",
                            spec.folder_id, rel, spec.name, ext, spec.rating, spec.label, spec.title,
                            spec.note, spec.url, spec.trashed_at_ms, spec.companion_of,
                            static_cast<std::int64_t>(spec.missing));
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return w->last_insert_rowid();
    }

    // Every later insert into events fails (a TEMP trigger lives on the write connection only).
    void fail_event_inserts() {
        exec("CREATE TEMP TRIGGER fail_event_inserts BEFORE INSERT ON events BEGIN SELECT RAISE(ABORT, "
             "'event insert refused'); END");
    }

    // The events table as "item|kind|payload|actor" rows in insertion order.
    std::vector<std::string> events() {
        return query_texts("SELECT item_id || '|' || kind || '|' || payload_json || '|' || actor FROM events "
                           "ORDER BY id");
    }

    // Statements and queries on the write connection, as an outside observer of committed state.
    void exec(const std::string& sql) {
        auto w = LibraryTesting::writer(*lib);
        auto r = w->execute_batch(sql);
        ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().text();
    }
    std::int64_t query_int(const std::string& sql) {
        auto w = LibraryTesting::writer(*lib);
        auto r = w->query_i64(sql);
        EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().text());
        return r.value_or(-1);
    }
    // The first column of every row as text ("" for NULL).
    std::vector<std::string> query_texts(const std::string& sql) {
        auto w = LibraryTesting::writer(*lib);
        auto st = w->prepare(sql);
        EXPECT_TRUE(st.has_value()) << sql;
        if (!st)
            return {};
        auto rows = collect_rows(*st, [](const Statement& row) -> Result<std::string, CoreError> {
            if (row.is_null(0))
                return std::string();
            return row.get_bytes(0);
        });
        EXPECT_TRUE(rows.has_value()) << sql;
        return rows.value_or(std::vector<std::string>{});
    }

    kesta::TempDir dir;
    std::shared_ptr<Library> lib;

private:
    std::int64_t default_folder_ = 0;
    int items_added_ = 0;
};

// Folder and item rows inserted by SQL with every column a read test may look at; the item's
// search row is written too, so searches find it.
struct FolderRow {
    std::string path;
    std::optional<std::string> name{}; // default: the last component of the path
    std::int64_t added_at_ms = 0;
    std::string kind = "dir";
    std::optional<std::string> volume_key{};
    std::string volume_kind = "local";
    std::optional<std::string> volume_name{};
};

inline std::int64_t insert_folder(Connection& conn, const FolderRow& f) {
    const std::string name = f.name.value_or(std::filesystem::path(f.path).filename().string());
    auto r = conn.execute("INSERT INTO folders(path, name, added_at_ms, kind, volume_key, volume_kind, "
                          "volume_name) VALUES(?, ?, ?, ?, ?, ?, ?)",
                          f.path, name, f.added_at_ms, f.kind, f.volume_key, f.volume_kind, f.volume_name);
    EXPECT_TRUE(r.has_value()) << f.path << ": " << (r ? "" : r.error().text());
    return conn.last_insert_rowid();
}

struct ItemRow {
    std::int64_t folder_id = 0;
    std::string rel_path = "a.jpg";        // bytes as stored
    std::optional<std::string> name{};     // default: the last component of rel_path
    std::optional<std::string> path_key{}; // default: path_key(rel_path)
    std::int64_t size = 1;
    std::int64_t mtime_ms = 0;
    std::int64_t added_at_ms = 0;
    std::optional<std::int64_t> created_ms{};
    std::optional<std::int64_t> width{};
    std::optional<std::int64_t> height{};
    std::optional<std::int64_t> duration_ms{};
    std::int64_t rating = 0;
    std::optional<std::string> title{};
    std::optional<std::string> camera{};
    std::optional<std::string> lens{};
    std::optional<std::int64_t> trashed_at_ms{};
    std::optional<std::int64_t> companion_of{};
    bool missing = false;
    bool exif_checked = false;
    bool media_checked = false;
};

inline std::int64_t insert_item(Connection& conn, const ItemRow& it) {
    const auto slash = it.rel_path.rfind('/');
    const std::string name =
        it.name.value_or(slash == std::string::npos ? it.rel_path : it.rel_path.substr(slash + 1));
    const auto dot = name.rfind('.');
    const std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    auto r = conn.execute(
        "INSERT INTO items(folder_id, rel_path, name, ext, size, mtime_ms, added_at_ms, created_ms, width, "
        "height, duration_ms, rating, title, camera, lens, trashed_at_ms, companion_of, missing, "
        "exif_checked, media_checked, path_key) "
        "VALUES(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
        it.folder_id, it.rel_path, name, ext, it.size, it.mtime_ms, it.added_at_ms, it.created_ms, it.width,
        it.height, it.duration_ms, it.rating, it.title, it.camera, it.lens, it.trashed_at_ms, it.companion_of,
        std::int64_t{it.missing}, std::int64_t{it.exif_checked}, std::int64_t{it.media_checked},
        it.path_key.value_or(path_key(it.rel_path)));
    EXPECT_TRUE(r.has_value()) << it.rel_path << ": " << (r ? "" : r.error().text());
    const std::int64_t id = conn.last_insert_rowid();
    auto fts = refresh_fts(conn, id);
    EXPECT_TRUE(fts.has_value()) << (fts ? "" : fts.error().text());
    return id;
}

// Warnings written while it lives, as "target|message".
class WarningLog {
public:
    std::vector<std::string> lines() const { return capture_.joined(log::Level::Warn, "|"); }

private:
    log::testing::LogCapture capture_;
};

// A volume probe that answers from tables instead of the system: facts per path, the key now
// mounted at a path (default: the key of its facts), and paths that cannot be reached.
// Probes are counted per path. Change the tables only while no operation runs.
struct FakeVolumes {
    std::map<std::string, VolumeInfo> facts;
    std::map<std::string, std::string> mounted;
    std::set<std::string> unreachable;
    // Runs inside each online probe, before it answers (to change the library meanwhile).
    std::function<void(const std::string&)> on_probe;
    mutable std::mutex mutex;
    mutable std::map<std::string, int> probes;

    std::shared_ptr<const VolumeProbe> probe() {
        return std::make_shared<const VolumeProbe>(VolumeProbe{
            [this](const std::filesystem::path& p) -> std::optional<VolumeInfo> {
                auto it = facts.find(p.string());
                if (it == facts.end())
                    return std::nullopt;
                return it->second;
            },
            [this](const std::filesystem::path& p, std::optional<std::string_view> key) {
                const std::string path = p.string();
                {
                    std::lock_guard lock(mutex);
                    ++probes[path];
                }
                if (on_probe)
                    on_probe(path);
                if (unreachable.contains(path))
                    return false;
                if (!key)
                    return true;
                std::string here;
                if (auto m = mounted.find(path); m != mounted.end())
                    here = m->second;
                else if (auto f = facts.find(path); f != facts.end())
                    here = f->second.key;
                return here == *key;
            },
        });
    }
    int probe_count(const std::string& path) const {
        std::lock_guard lock(mutex);
        auto it = probes.find(path);
        return it == probes.end() ? 0 : it->second;
    }
};

} // namespace kesta::core::testing
