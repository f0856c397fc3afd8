/*
 * Checks how an album is made from a list of library items: which items become photos, which
 * become twins, in what order, and with which hash and settings. The fixture writes real files and
 * their item rows, calls the create function and compares the stored rows as joined text. A usable
 * item needs a quick hash, either the one stored with it or one made from its file during the
 * call. The refusal tests also look at what is left in the tables, since a refused or failed call
 * must not leave a partial album.
 */
#include "core_support.hpp"
#include "kesta/base/testing/log_capture.hpp"
#include "kesta/core/text.hpp"
#include "kesta/dorsk/store.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <fstream>
#include <string>
#include <vector>

namespace kc = kesta::core;
namespace kj = kesta::json;
using kc::testing::ItemRow;
using kc::testing::TestLibrary;

// Items over real files in one shoot folder, so that quick hashes can be made.
class DorskCreate : public ::testing::Test {
protected:
    // Runs after the members are set up, so the folder row exists before the directory does. The
    // directory must be there before item() is called, because opening an output stream does not
    // create it.
    DorskCreate() { std::filesystem::create_directories(shoot); }

    // `content` none: a row whose file is not on disk, so hashing it fails.
    std::int64_t item(const std::string& name, std::optional<std::string> content, ItemRow row = {}) {
        if (content)
            std::ofstream(shoot / name, std::ios::binary) << *content;
        auto w = kc::LibraryTesting::writer(*lib);
        row.folder_id = folder;
        row.rel_path = name;
        return kc::testing::insert_item(*w, row);
    }

    // Hands back the bare result, for tests that expect a refusal; created() below is for calls
    // that must succeed.
    kesta::Result<std::int64_t, kc::CoreError> create(const std::vector<std::int64_t>& ids,
                                                      const kj::Value& settings = kj::Object{},
                                                      std::string_view title = "Cưới An & Bình") {
        return kc::dorsk::dorsk_create_album(*lib, "https://d.example/", title, settings, ids);
    }

    // A failure marks the test failed and yields -1, an id whose photo list is empty.
    std::int64_t created(const std::vector<std::int64_t>& ids, const kj::Value& settings = kj::Object{}) {
        auto r = create(ids, settings);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return r.value_or(-1);
    }

    // "item|sort|state|base_rating|quick_hash|file_name" per photo of the album, in album order.
    std::vector<std::string> photo_rows(std::int64_t album) {
        return lib.query_texts(fmt::format(
            "SELECT item_id || '|' || sort_order || '|' || state || '|' || base_rating || '|' || quick_hash "
            "|| '|' || file_name FROM dorsk_photos WHERE album_id={} ORDER BY sort_order",
            album));
    }

    // Hashes the file as it is on disk now, so the expected rows need no fixed hash text.
    std::string hash_of(const std::string& name) { return kc::quick_hash(shoot / name).value(); }

    // The order of these members matters: shoot is built from lib, and folder from both.
    TestLibrary lib;
    std::filesystem::path shoot = lib.dir / "shoot";
    std::int64_t folder = lib.add_folder(shoot.string());
    kesta::log::testing::LogCapture log;
};

using CreateRows = std::vector<std::string>;

TEST_F(DorskCreate, TitleIsOneTo120Characters) {
    const auto a = item("a.jpg", "alpha");
    struct Case {
        std::string title;
        bool accepted;
    };
    // 121 letters is one too many. The third title passes because the wide space before it and the
    // plain one after it are trimmed first, leaving exactly 120. Its letter takes more than one
    // byte in UTF-8, so the limit counts characters and not bytes.
    const Case cases[] = {
        {"   \t ", false},
        {std::string(121, 'a'), false},
        {"\u3000" + kc::testing::repeat("ệ", 120) + " ", true},
        {"x", true},
    };
    for (const auto& c : cases) {
        auto r = create({a}, kj::Object{}, c.title);
        EXPECT_EQ(r.has_value(), c.accepted) << c.title;
        // The second condition keeps error() from being read when a bad title was accepted by
        // mistake; the check above has then already reported it.
        if (!c.accepted && !r) {
            EXPECT_EQ(r.error().text(), "invalid argument: album title must be 1–120 characters");
        }
    }
    // Titles are stored trimmed, and the two refused ones left no row.
    EXPECT_EQ(lib.query_texts("SELECT title FROM dorsk_albums ORDER BY id"),
              (CreateRows{kc::testing::repeat("ệ", 120), "x"}));
}

// The JPEG is given first, yet the raw file becomes the photo and the JPEG its twin, so the choice
// does not follow the order of the ids. Each keeps its own item's rating as base rating, 3 and 4.
TEST_F(DorskCreate, RawAndJpegMakeOnePhotoWithItsTwin) {
    const auto raw = item("IMG_1.CR3", "raw bytes", {.rating = 3});
    const auto jpg = item("IMG_1.JPG", "jpeg bytes", {.rating = 4});
    const auto album = created({jpg, raw});

    EXPECT_EQ(photo_rows(album),
              CreateRows{fmt::format("{}|0|queued|3|{}|IMG_1.CR3", raw, hash_of("IMG_1.CR3"))});
    EXPECT_EQ(lib.query_texts("SELECT item_id || '|' || base_rating FROM dorsk_photo_twins"),
              CreateRows{fmt::format("{}|4", jpg)});
    // The last two fields are 1 when no access code is stored and when the album and its photo
    // carry the same time. The inner query works without a filter because there is a single photo.
    EXPECT_EQ(lib.query_texts("SELECT server_url || '|' || title || '|' || status || '|' || "
                              "(access_code IS NULL) || '|' || (created_ms = (SELECT updated_ms FROM "
                              "dorsk_photos)) FROM dorsk_albums"),
              CreateRows{"https://d.example/|Cưới An & Bình|draft|1|1"});
    // The hash made here is kept for the next album.
    EXPECT_EQ(lib.query_texts(fmt::format("SELECT quick_hash FROM items WHERE id={}", raw)),
              CreateRows{hash_of("IMG_1.CR3")});
}

TEST_F(DorskCreate, UnusableItemsLeaveNoGap) {
    const auto a = item("a.jpg", "alpha");
    const auto missing = item("m.jpg", "gone", {.missing = true});
    const auto unreadable = item("u.jpg", std::nullopt);
    const auto b = item("b.jpg", "beta");
    const auto album = created({a, missing, unreadable, b});

    // b.jpg was fourth in the list but gets sort order 1: positions are counted over the photos
    // kept, not over the ids given.
    EXPECT_EQ(photo_rows(album), (CreateRows{fmt::format("{}|0|queued|0|{}|a.jpg", a, hash_of("a.jpg")),
                                             fmt::format("{}|1|queued|0|{}|b.jpg", b, hash_of("b.jpg"))}));
    // Just the file that could not be hashed is warned about; the item already marked missing is
    // passed over without a warning.
    const auto warnings = log.joined(kesta::log::Level::Warn, " ");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_TRUE(warnings[0].starts_with(
        fmt::format("kesta_core::dorsk dorsk: quick hash failed, photo skipped item={} error=", unreadable)))
        << warnings[0];

    // A list in which nothing is usable ends like an empty list, and the count below shows that
    // neither made an album.
    for (const auto& ids : {std::vector<std::int64_t>{missing, unreadable}, std::vector<std::int64_t>{}}) {
        auto r = create(ids);
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error().text(), "invalid argument: no photo to send");
    }
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM dorsk_albums"), 1);
}

TEST_F(DorskCreate, SettingsLoseTheAccessCodeAndGainHearts) {
    const auto a = item("a.jpg", "alpha");
    struct Case {
        std::string given, stored;
    };
    // The access code goes from the album object and hearts is set to true in the kesta object,
    // even over a given false. Where either is a plain string it stays as it is, and so do null
    // and an array. The text is written anew, with sorted keys and without spaces: "[1, 2]"
    // becomes "[1,2]".
    const Case cases[] = {
        {R"({"z":1,"kesta":{"pickedTag":"Tim"},"album":{"printLimit":5,"accessCode":"9911"}})",
         R"({"album":{"printLimit":5},"kesta":{"hearts":true,"pickedTag":"Tim"},"z":1})"},
        {R"({"album":"code 9911","kesta":"x"})", R"({"album":"code 9911","kesta":"x"})"},
        {R"({"kesta":{"hearts":false}})", R"({"kesta":{"hearts":true}})"},
        {"null", "null"},
        {"[1, 2]", "[1,2]"},
    };
    for (const auto& c : cases) {
        const auto album = created({a}, kj::parse_value(c.given).value());
        EXPECT_EQ(lib.query_texts(fmt::format("SELECT settings_json FROM dorsk_albums WHERE id={}", album)),
                  CreateRows{c.stored})
            << c.given;
    }
    // As an outside reader of the file sees the first album.
    EXPECT_EQ(
        kc::testing::sqlite3_cli(lib.file(), "select access_code, settings_json from dorsk_albums limit 1"),
        "|" + cases[0].stored);
}

// The file on disk would hash to something else, so finding "stored-hash" in both albums shows
// that a stored hash is used without reading the file again.
TEST_F(DorskCreate, StoredHashIsKeptAndEachCallMakesItsAlbum) {
    const auto a = item("a.jpg", "alpha");
    lib.exec(fmt::format("UPDATE items SET quick_hash='stored-hash' WHERE id={}", a));
    const auto first = created({a});
    const auto second = created({a});
    EXPECT_NE(first, second);
    for (auto album : {first, second})
        EXPECT_EQ(photo_rows(album), CreateRows{fmt::format("{}|0|queued|0|stored-hash|a.jpg", a)});
    EXPECT_EQ(lib.query_texts(fmt::format("SELECT quick_hash FROM items WHERE id={}", a)),
              CreateRows{"stored-hash"});
}

TEST_F(DorskCreate, AFailedWriteLeavesNothing) {
    const auto raw = item("IMG_1.CR3", "raw bytes");
    const auto jpg = item("IMG_1.JPG", "jpeg bytes");
    // The raw and JPEG pair makes the call reach the twin insert, which this trigger refuses.
    lib.exec("CREATE TEMP TRIGGER refuse_twins BEFORE INSERT ON dorsk_photo_twins BEGIN "
             "SELECT RAISE(ABORT, 'twin refused'); END");
    auto r = create({raw, jpg});
    ASSERT_FALSE(r.has_value());
    EXPECT_NE(r.error().text().find("twin refused"), std::string::npos) << r.error().text();
    // The sum is 0 only if all three counts are: no album, no photo, and no hash left on the
    // items, so the hashes go back together with the rest.
    EXPECT_EQ(
        lib.query_int("SELECT (SELECT COUNT(*) FROM dorsk_albums) + (SELECT COUNT(*) FROM dorsk_photos) + "
                      "(SELECT COUNT(*) FROM items WHERE quick_hash IS NOT NULL)"),
        0);
}
