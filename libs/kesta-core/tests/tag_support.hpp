#pragma once
// Tag rows written by SQL, without events, for the tag and tag-group tests.
#include "kesta/core/library_testing.hpp"
#include "core_support.hpp"

#include <cstdint>
#include <string>

namespace kesta::core::testing {

// The tag's id, created with this exact name when no row has it.
inline std::int64_t seed_tag(TestLibrary& t, const std::string& name, bool starred = false) {
    auto w = LibraryTesting::writer(*t.lib);
    auto ins =
        w->execute("INSERT OR IGNORE INTO tags(name, starred) VALUES(?, ?)", name, std::int64_t{starred});
    EXPECT_TRUE(ins.has_value()) << (ins ? "" : ins.error().text());
    auto id = w->query_i64("SELECT id FROM tags WHERE name=?", name);
    EXPECT_TRUE(id.has_value()) << name;
    return id.value_or(-1);
}

// Attaches the tag (created when needed) to the item and returns the tag's id.
inline std::int64_t seed_item_tag(TestLibrary& t, std::int64_t item, const std::string& name) {
    const std::int64_t tag = seed_tag(t, name);
    auto w = LibraryTesting::writer(*t.lib);
    auto r = w->execute("INSERT OR IGNORE INTO item_tags(item_id, tag_id) VALUES(?, ?)", item, tag);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return tag;
}

inline std::int64_t seed_group(TestLibrary& t, const std::string& name, std::int64_t sort_order = 0) {
    auto w = LibraryTesting::writer(*t.lib);
    auto r = w->execute("INSERT INTO tag_groups(name, sort_order) VALUES(?, ?)", name, sort_order);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return w->last_insert_rowid();
}

inline void seed_member(TestLibrary& t, std::int64_t group, std::int64_t tag) {
    auto w = LibraryTesting::writer(*t.lib);
    auto r = w->execute("INSERT INTO tag_group_members(group_id, tag_id) VALUES(?, ?)", group, tag);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
}

// The item's tag names in NOCASE order, joined with ",".
inline std::string item_tag_names(TestLibrary& t, std::int64_t item) {
    std::string out;
    for (const auto& n : t.query_texts("SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE "
                                       "it.item_id=" +
                                       std::to_string(item) + " ORDER BY t.name COLLATE NOCASE")) {
        if (!out.empty())
            out += ',';
        out += n;
    }
    return out;
}

} // namespace kesta::core::testing
