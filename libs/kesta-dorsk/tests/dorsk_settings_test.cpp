/*
 * Checks how the dorsk.* rows of the settings table are read and written, and how moving the
 * service to a new address rewrites the albums and the stored address. Tests plant rows with plain
 * SQL, call the store functions and compare what the tables then hold as text, so trailing slashes
 * and letter case show. Temporary SQLite triggers that abort an update force failures halfway,
 * which shows that a refused call leaves the earlier rows as they were.
 */
#include "core_support.hpp"
#include "kesta/dorsk/store.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <string>
#include <vector>

namespace kc = kesta::core;
namespace kd = kesta::core::dorsk;
using kc::testing::TestLibrary;

namespace {

class DorskSettingsStore : public ::testing::Test {
protected:
    void store(const std::string& key, const std::string& value) {
        auto w = kc::LibraryTesting::writer(*lib);
        // An upsert, so a table of cases can store the same key again without clearing the rows in
        // between.
        auto r = w->execute("INSERT INTO settings(key, value) VALUES(?, ?) "
                            "ON CONFLICT(key) DO UPDATE SET value=excluded.value",
                            key, value);
        ASSERT_TRUE(r.has_value()) << r.error().text();
    }

    kd::DorskSettings read() {
        auto r = kc::dorsk::dorsk_settings(*lib);
        // The ASSERT macros return without a value, so a helper with a result uses EXPECT and
        // falls back to default settings; the test then goes on with the failure already noted.
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return r.value_or(kd::DorskSettings{});
    }

    // Sorted by key, so apply_rating comes before conflict_policy and server_url whatever the
    // order of writing.
    std::vector<std::string> stored() {
        return lib.query_texts(
            "SELECT key || '=' || value FROM settings WHERE key LIKE 'dorsk.%' ORDER BY key");
    }

    // The address is stored exactly as given, which lets a test plant one with a trailing slash.
    // An absent url becomes NULL.
    std::int64_t album(const std::string& server, std::optional<std::string> url) {
        auto w = kc::LibraryTesting::writer(*lib);
        auto r = w->execute("INSERT INTO dorsk_albums(server_url, title, url, settings_json, created_ms) "
                            "VALUES(?, 'A', ?, '{}', 0)",
                            server, url);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return w->last_insert_rowid();
    }

    // "server_url url" of every album, by id; url "-" for NULL.
    std::vector<std::string> albums() {
        return lib.query_texts(
            "SELECT server_url || ' ' || COALESCE(url, '-') FROM dorsk_albums ORDER BY id");
    }

    TestLibrary lib;
};

using MoveTexts = std::vector<std::string>;

} // namespace

// Empty subclasses, because TEST_F takes the suite name from the class. This global name is
// separate from the settings struct, which is written kd::DorskSettings.
class DorskSettings : public DorskSettingsStore {};
class DorskMove : public DorskSettingsStore {};

TEST_F(DorskSettings, StoredTextsReadStrictly) {
    // With no rows at all the defaults come back, and they hold no address.
    EXPECT_EQ(read(), kd::DorskSettings{});
    EXPECT_FALSE(read().server_url);

    struct Case {
        std::string server, policy, apply;
        kd::DorskSettings expected;
    };
    // An empty address reads as none. A policy must match exactly, so "Client_Wins" falls back to
    // studio_wins. Only "0" and "false" among these texts turn apply_rating off; "False" and "no"
    // leave it on.
    const Case cases[] = {
        {"", "client_wins", "0", {std::nullopt, "client_wins", false}},
        {"https://d.example", "Client_Wins", "false", {"https://d.example", "studio_wins", false}},
        {"https://d.example", "studio_wins", "False", {"https://d.example", "studio_wins", true}},
        {"https://d.example", "", "no", {"https://d.example", "studio_wins", true}},
    };
    for (const auto& c : cases) {
        store("dorsk.server_url", c.server);
        store("dorsk.conflict_policy", c.policy);
        store("dorsk.apply_rating", c.apply);
        EXPECT_EQ(read(), c.expected) << c.server << " " << c.policy << " " << c.apply;
    }
}

TEST_F(DorskSettings, WriteStoresAllThreeOrNone) {
    // Having no address still writes its row, with empty text, so all three keys exist afterwards.
    auto none = kc::dorsk::set_dorsk_settings(*lib, {std::nullopt, "client_wins", false});
    ASSERT_TRUE(none.has_value()) << none.error().text();
    EXPECT_EQ(stored(), (MoveTexts{"dorsk.apply_rating=false", "dorsk.conflict_policy=client_wins",
                                   "dorsk.server_url="}));
    const kd::DorskSettings paired{"https://d.example", "studio_wins", true};
    ASSERT_TRUE(kc::dorsk::set_dorsk_settings(*lib, paired).has_value());
    EXPECT_EQ(read(), paired);

    // Writing is stricter than reading: a policy that a read would replace with studio_wins is an
    // error here.
    auto refused = kc::dorsk::set_dorsk_settings(*lib, {"https://x.example", "Client_Wins", false});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().text(), R"(invalid argument: unknown conflict policy "Client_Wins")");

    // The rows exist by now, so the write has to update them, and the trigger aborts it at
    // apply_rating. Whatever was changed before that point must be undone, so the read below still
    // gives the paired settings.
    lib.exec("CREATE TEMP TRIGGER refuse_apply BEFORE UPDATE ON settings WHEN NEW.key='dorsk.apply_rating' "
             "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    EXPECT_FALSE(
        kc::dorsk::set_dorsk_settings(*lib, {"https://x.example", "client_wins", false}).has_value());
    EXPECT_EQ(read(), paired);
}

TEST_F(DorskMove, AlbumsOfTheOldAddressMove) {
    // Trailing slashes do not count in the comparison: the setting has one, the albums none or
    // one, and the call passes two, yet all of them mean the same address.
    store("dorsk.server_url", "https://a.example/");
    album("https://a.example", "https://a.example/g/one");
    album("https://a.example/", "HTTPS://A.EXAMPLE/g/two");
    album("https://a.example", "https://cdn.other/g/three");
    album("https://a.example", std::nullopt);
    album("https://b.example", "https://a.example/g/five");

    auto moved = kc::dorsk::dorsk_move_server(*lib, "https://a.example//", "https://new.example/");
    ASSERT_TRUE(moved.has_value()) << moved.error().text();
    // The count is of albums, not of rewritten urls. The third album keeps its url on another host
    // and the fourth has none, but both change server; the fifth belongs to another server and
    // stays, although its url starts with the old address.
    EXPECT_EQ(*moved, 4u);
    // The old prefix is found regardless of letter case, as the second url shows, and the new
    // address is stored without its final slash.
    EXPECT_EQ(albums(), (MoveTexts{"https://new.example https://new.example/g/one",
                                   "https://new.example https://new.example/g/two",
                                   "https://new.example https://cdn.other/g/three", "https://new.example -",
                                   "https://b.example https://a.example/g/five"}));
    EXPECT_EQ(read().server_url, "https://new.example");
}

// In SQL LIKE, "_" stands for one character and "%" for any run of them. Taken as a pattern, the
// old address would also fit the "axb" and "pzz" urls and damage them. All three albums move by
// their server, but only the third url is rewritten.
TEST_F(DorskMove, PatternCharactersMatchLiterally) {
    album("https://a_b.example/p%", "https://axb.example/p%/g");
    album("https://a_b.example/p%", "https://a_b.example/pzz/g");
    album("https://a_b.example/p%", "https://a_b.example/p%/g");
    auto moved = kc::dorsk::dorsk_move_server(*lib, "https://a_b.example/p%", "https://n.example");
    ASSERT_TRUE(moved.has_value());
    EXPECT_EQ(*moved, 3u);
    EXPECT_EQ(albums(), (MoveTexts{"https://n.example https://axb.example/p%/g",
                                   "https://n.example https://a_b.example/pzz/g",
                                   "https://n.example https://n.example/g"}));
}

TEST_F(DorskMove, StoredAddressOfAnotherServiceStays) {
    store("dorsk.server_url", "https://other.example");
    album("https://a.example", std::nullopt);
    // An error becomes 0 here and so fails the comparison with 1. The album moves, while the
    // setting stays because it names a different address.
    ASSERT_EQ(kc::dorsk::dorsk_move_server(*lib, "https://a.example", "https://n.example").value_or(0), 1u);
    EXPECT_EQ(read().server_url, "https://other.example");
}

TEST_F(DorskMove, EmptyOrEqualAddressesTouchNothing) {
    album("https://a.example", "https://a.example/g");
    // Any write would fail: a move that returns 0 without error wrote nothing.
    lib.exec("CREATE TEMP TRIGGER refuse_moves BEFORE UPDATE ON dorsk_albums BEGIN SELECT RAISE(ABORT, "
             "'no'); END");
    // Slashes are trimmed before the checks, so "//" and "/" count as empty, and two addresses
    // that differ only by a final slash count as equal.
    const std::pair<std::string, std::string> cases[] = {{"", "https://n.example"},
                                                         {"https://a.example", ""},
                                                         {"https://a.example", "//"},
                                                         {"https://a.example/", "https://a.example"},
                                                         {"/", "https://n.example"}};
    for (const auto& [from, to] : cases) {
        auto r = kc::dorsk::dorsk_move_server(*lib, from, to);
        ASSERT_TRUE(r.has_value()) << from << " -> " << to << ": " << r.error().text();
        EXPECT_EQ(*r, 0u);
    }
}

TEST_F(DorskMove, OnlyHttpsOrThisMachine) {
    store("dorsk.server_url", "https://a.example");
    album("https://a.example", "https://a.example/g");
    for (const std::string to :
         {"http://b.example", "HTTP://localhost", "ftp://b.example", "b.example",
          "http://localhost@evil.example", "http://127.0.0.2", "http://user@127.0.0.1"}) {
        auto r = kc::dorsk::dorsk_move_server(*lib, "https://a.example", to);
        ASSERT_FALSE(r.has_value()) << to;
        EXPECT_EQ(r.error().text(), "invalid argument: server move to a non-https address \"" + to + "\"");
    }
    EXPECT_EQ(albums(), MoveTexts{"https://a.example https://a.example/g"});
    EXPECT_EQ(read().server_url, "https://a.example");

    // Each accepted address becomes the source of the next move, so one album passes through all
    // four. The address ending in a slash must still match as a source, and the "/g" tail must
    // survive every step.
    std::string from = "https://a.example";
    for (const std::string to :
         {"http://127.0.0.1:8443", "http://localhost:9000", "http://[::1]:8443/", "https://b.example"}) {
        auto r = kc::dorsk::dorsk_move_server(*lib, from, to);
        ASSERT_TRUE(r.has_value()) << to << ": " << r.error().text();
        EXPECT_EQ(*r, 1u) << to;
        from = to;
    }
    EXPECT_EQ(albums(), MoveTexts{"https://b.example https://b.example/g"});
}

TEST_F(DorskMove, AFailedMoveChangesNothing) {
    store("dorsk.server_url", "https://a.example");
    album("https://a.example", "https://a.example/g");
    // The albums and the setting change together or not at all: the abort on the settings row must
    // also take back the album update.
    lib.exec(
        "CREATE TEMP TRIGGER refuse_setting BEFORE UPDATE ON settings BEGIN SELECT RAISE(ABORT, 'no'); END");
    EXPECT_FALSE(kc::dorsk::dorsk_move_server(*lib, "https://a.example", "https://n.example").has_value());
    EXPECT_EQ(albums(), MoveTexts{"https://a.example https://a.example/g"});
}

TEST_F(DorskMove, UrlTailIsKeptAfterAnAddressOfManyByteLetters) {
    // The old address has 19 characters but 21 bytes, since "ả" takes three bytes in UTF-8.
    // Cutting 21 characters off the url instead of 19 would lose the "/g" of its tail.
    album("https://ảnh.example", "https://ảnh.example/g/ảnh");
    ASSERT_EQ(kc::dorsk::dorsk_move_server(*lib, "https://ảnh.example", "https://n.example").value_or(0), 1u);
    EXPECT_EQ(albums(), MoveTexts{"https://n.example https://n.example/g/ảnh"});
}
