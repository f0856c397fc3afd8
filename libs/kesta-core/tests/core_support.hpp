#pragma once
// Helpers shared by the library tests: raw connections, files of older schema versions built by
// the migration chain itself, and the sqlite3 command-line tool as an outside observer.
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/schema.hpp"
#include "kesta/core/sqlite.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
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

// A fresh library in a private folder, filled by SQL on its write connection.
class TestLibrary {
public:
    TestLibrary() {
        auto opened = Library::open_deferred(dir / "library.sqlite");
        EXPECT_TRUE(opened.has_value()) << (opened ? "" : opened.error().text());
        if (opened)
            lib = std::move(*opened);
    }

    Library* operator->() const { return lib.get(); }
    Library& operator*() const { return *lib; }
    std::filesystem::path file() const { return dir / "library.sqlite"; }

    std::int64_t add_folder(const std::string& path) {
        auto w = lib->writer.lock();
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
        auto w = lib->writer.lock();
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
        auto w = lib->writer.lock();
        auto r = w->execute_batch(sql);
        ASSERT_TRUE(r.has_value()) << sql << ": " << r.error().text();
    }
    std::int64_t query_int(const std::string& sql) {
        auto w = lib->writer.lock();
        auto r = w->query_i64(sql);
        EXPECT_TRUE(r.has_value()) << sql << ": " << (r ? "" : r.error().text());
        return r.value_or(-1);
    }
    // The first column of every row as text ("" for NULL).
    std::vector<std::string> query_texts(const std::string& sql) {
        auto w = lib->writer.lock();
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

} // namespace kesta::core::testing
