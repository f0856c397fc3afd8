/*
 * Checks how merging reads the items table of libraries whose schema differs from the current one.
 * The select statement keeps a fixed order of columns: a renamed column is read under its current
 * name and an absent one is replaced by a constant, so code that reads rows by position works for
 * old files too. The same search for a renamed import column also yields the legacy folder kind,
 * taken from the column's prefix. Most tests build a database at a chosen schema version, alter it
 * and compare the resulting select list.
 */
#include "kesta/core/library_testing.hpp"
#include "merge_support.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

using namespace kesta::core;
using namespace kesta::core::testing;

namespace {

// The select list of an item statement, split at ", " (no expression holds one).
std::vector<std::string> select_list(const std::string& sql) {
    const std::string head = "SELECT ";
    // The fixed tail is part of the check: rows are read in id order, 500 at a time, each batch
    // starting after the id bound to the parameter.
    const auto end = sql.find(" FROM items WHERE id>? ORDER BY id LIMIT 500");
    EXPECT_NE(end, std::string::npos) << sql;
    std::vector<std::string> out;
    std::size_t at = head.size();
    while (at < end) {
        // The last expression has no comma of its own, so the tail ends it. "SELECT id, NULL FROM
        // items ..." gives "id" from 7 to 9 and "NULL" from 11 to 15, after which the position is
        // past the end.
        auto comma = sql.find(", ", at);
        if (comma == std::string::npos || comma > end)
            comma = end;
        out.push_back(sql.substr(at, comma - at));
        at = comma + 2;
    }
    return out;
}

} // namespace

TEST(ColumnMapping, CurrentSchemaReadsEveryColumnBare) {
    kesta::TempDir dir;
    Connection conn = file_at_version(dir / "v7.sqlite", 7);
    auto sql = merge::item_select_sql(conn);
    ASSERT_TRUE(sql.has_value()) << sql.error().text();
    EXPECT_TRUE(sql->ends_with("LIMIT 500"));
    // These three lead every row, ahead of the columns in kMergeItemColumns.
    std::vector<std::string> expected = {"id", "folder_id", "companion_of"};
    for (auto c : merge::kMergeItemColumns)
        expected.emplace_back(c);
    EXPECT_EQ(select_list(*sql), expected);
    // With all columns present there is nothing to map, and no legacy kind to report.
    EXPECT_TRUE(merge::map_columns(conn, "items").value().empty());
    EXPECT_EQ(merge::legacy_kind(conn).value(), std::nullopt);
}

TEST(ColumnMapping, LegacyAndMissingColumns) {
    kesta::TempDir dir;
    Connection v6 = file_at_version(dir / "v6.sqlite", 6);
    exec(v6, "ALTER TABLE items RENAME COLUMN import_id TO lr_id; ALTER TABLE items RENAME COLUMN import_mtime TO "
             "lr_mtime;");
    auto list = select_list(merge::item_select_sql(v6).value());
    ASSERT_EQ(list.size(), merge::kItemRowSize);
    // The alias sits at the place import_id has in the current schema, so readers by position do
    // not notice the other name.
    EXPECT_EQ(list[24], "\"lr_id\" AS import_id");
    EXPECT_EQ(list[25], "\"lr_mtime\" AS import_mtime");
    // The kind is the column's name without its "_id" ending.
    EXPECT_EQ(merge::legacy_kind(v6).value(), std::optional<std::string>("lr"));

    // Before companions, failure counts and the camera facts: constants in their places.
    Connection v2 = file_at_version(dir / "v2.sqlite", 2);
    list = select_list(merge::item_select_sql(v2).value());
    ASSERT_EQ(list.size(), merge::kItemRowSize);
    // companion_of becomes a bare NULL, while the other absent columns keep their name as an
    // alias. Counters and flags fall back to 0, facts that are simply unknown to NULL.
    EXPECT_EQ(list[2], "NULL");
    EXPECT_EQ(list[merge::item_position("read_failures")], "0 AS read_failures");
    EXPECT_EQ(list[merge::item_position("exif_checked")], "0 AS exif_checked");
    EXPECT_EQ(list[merge::item_position("lens")], "NULL AS lens");
    EXPECT_EQ(list[merge::item_position("path_key")], "NULL AS path_key");

    // Now both lr_id and b_id could be the import column. The mapping refuses instead of picking
    // one, and legacy_kind gives the same error.
    exec(v6, "ALTER TABLE items ADD COLUMN b_id TEXT;");
    EXPECT_EQ(merge::item_select_sql(v6).error().text(),
              "invalid argument: items: more than one column could be import_id");
    EXPECT_EQ(merge::legacy_kind(v6).error().text(), "invalid argument: items: more than one column could be import_id");
}

TEST(ColumnMapping, Candidates) {
    struct Case {
        const char* name;
        const char* type;
        bool import_id;
        bool import_mtime;
    };
    // An import id needs a name ending in lower-case "_id" and the type TEXT in any case, spelled
    // exactly: "TEXT NOT" fails. folder_id, file_id and parent_id are ordinary columns and
    // excluded. For the time only the "_mtime" ending counts, with any type or none.
    const Case cases[] = {
        {"lr_id", "TEXT", true, false},      {"x_id", "text", true, false},     {"_id", "TeXt", true, false},
        {"legacy_id", "INTEGER", false, false}, {"LEGACY_ID", "TEXT", false, false}, {"folder_id", "TEXT", false, false},
        {"file_id", "TEXT", false, false},   {"parent_id", "TEXT", false, false}, {"id", "TEXT", false, false},
        {"lr_id", "TEXT NOT", false, false}, {"_mtime", "", false, true},       {"lr_mtime", "TEXT", false, true},
        {"mtime", "INTEGER", false, false},  {"lr_MTIME", "", false, false},
    };
    for (const auto& c : cases) {
        const merge::ColumnInfo column{c.name, c.type};
        EXPECT_EQ(merge::is_import_id_candidate(column), c.import_id) << c.name << " " << c.type;
        EXPECT_EQ(merge::is_import_mtime_candidate(column), c.import_mtime) << c.name;
    }
    // When the current column exists, the candidates are not considered at all, so a_id and b_id
    // cause no error about ambiguity.
    const std::vector<merge::ColumnInfo> with_target = {{"a_id", "TEXT"}, {"import_id", "TEXT"}, {"b_id", "TEXT"}};
    EXPECT_EQ(merge::find_column(with_target, "items", "import_id", merge::is_import_id_candidate).value(),
              std::nullopt);
}

TEST(ColumnMapping, LegacyKindLeavesOutTheKindsOfItsOwn) {
    struct Case {
        const char* column;
        std::optional<std::string> kind;
    };
    // The prefixes dir and bookmarks are ordinary folder kinds, and an empty prefix names nothing,
    // so these give no legacy kind. The comparison respects case, which is why Dir still counts as
    // one.
    const Case cases[] = {{"lr_id", "lr"}, {"Dir_id", "Dir"}, {"dir_id", std::nullopt},
                          {"bookmarks_id", std::nullopt}, {"import_x_id", "import_x"}, {"_id", std::nullopt}};
    for (const auto& c : cases) {
        kesta::TempDir dir;
        Connection conn = raw_connection(dir / "x.sqlite");
        exec(conn, fmt::format("CREATE TABLE items(id INTEGER, {} TEXT);", quote_identifier(c.column)));
        EXPECT_EQ(merge::legacy_kind(conn).value(), c.kind) << c.column;
    }
}

TEST(QuoteIdent, DoublesInnerQuotesInTheItemStatement) {
    EXPECT_EQ(merge::quote_ident("lr_id"), "\"lr_id\"");
    // Each inner quote is doubled before the outer pair is added, as SQL asks of quoted
    // identifiers.
    EXPECT_EQ(merge::quote_ident("a\"b"), "\"a\"\"b\"");
    kesta::TempDir dir;
    Connection conn = file_at_version(dir / "v6.sqlite", 6);
    // The doubled quote stands for one, so the column is really named x"y_id and also passes as an
    // import id by its ending.
    exec(conn, "ALTER TABLE items RENAME COLUMN import_id TO \"x\"\"y_id\";");
    auto sql = merge::item_select_sql(conn);
    ASSERT_TRUE(sql.has_value());
    EXPECT_EQ(select_list(*sql)[24], "\"x\"\"y_id\" AS import_id");
    EXPECT_TRUE(conn.prepare(*sql).has_value()); // the statement reads the column it names
}

TEST(MergeColumns, AMigratedLegacyLibraryKeepsItsOrdinaryFolders) {
    // "dir_id" names no import kind: opening must not turn the "dir" folders into imports.
    kesta::TempDir dir;
    const auto file = dir / "library.sqlite";
    {
        Connection conn = file_at_version(file, 6);
        // The folder is inserted without a kind and takes the column's default. The connection
        // closes with this block, before the library opens the same file.
        exec(conn, "ALTER TABLE items RENAME COLUMN import_id TO dir_id;"
                   "INSERT INTO folders(path, name, added_at_ms) VALUES('/p', 'p', 0);");
    }
    auto lib = Library::open_deferred(file);
    ASSERT_TRUE(lib.has_value()) << lib.error().text();
    auto w = LibraryTesting::writer(*(*lib));
    // Had "dir" been taken as a legacy kind, this folder would now read "import".
    EXPECT_EQ(query_texts(*w, "SELECT kind FROM folders"), std::vector<std::string>{"dir"});
}
