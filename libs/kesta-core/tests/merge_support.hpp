#pragma once
// Other library files for the merge tests: built by the migration chain at a chosen schema
// version and filled by SQL, closed before a merge reads them.
#include "core_support.hpp"
#include "kesta/core/merge.hpp"

#include <string>
#include <utility>
#include <vector>

namespace kesta::core::testing {

// A library file of schema `version` beside nothing else, filled by `sql` with foreign keys off
// (other files may hold dangling parents and companions).
inline std::filesystem::path other_library(const kesta::TempDir& dir, const std::string& sql,
                                           std::int64_t version = 7,
                                           const std::string& name = "other.sqlite") {
    const auto file = dir / name;
    Connection conn = file_at_version(file, version);
    exec(conn, "PRAGMA foreign_keys=OFF;");
    if (!sql.empty())
        exec(conn, sql);
    return file;
}

// Progress calls as (done, total) pairs.
struct ProgressLog {
    std::vector<std::pair<std::uint64_t, std::uint64_t>> calls;
    std::function<void(std::uint64_t, std::uint64_t)> fn() {
        return [this](std::uint64_t done, std::uint64_t total) { calls.emplace_back(done, total); };
    }
};

inline MergeReport merged(TestLibrary& lib, const std::filesystem::path& other) {
    auto r = lib->merge().merge_library(other.string(), {});
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r.value_or(MergeReport{});
}

} // namespace kesta::core::testing
