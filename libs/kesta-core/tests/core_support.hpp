#pragma once
// Helpers shared by the library tests: raw connections, files of older schema versions built by
// the migration chain itself, and the sqlite3 command-line tool as an outside observer.
#include "kesta/core/schema.hpp"
#include "kesta/core/sqlite.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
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

} // namespace kesta::core::testing
