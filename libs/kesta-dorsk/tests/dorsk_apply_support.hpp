/*
 * Seeds one library per test and lends the tests a context and a transaction for the item work.
 * Rows depend on one another in the order album, photo, twin: photo takes the id returned by
 * album, and twin takes the id returned by photo. The helpers report a failed statement through
 * EXPECT, so the test is marked failed but goes on.
 */
#pragma once
// Helpers of the client-round tests: a library with one album whose photos and twins are inserted
// by SQL (so no album creation is needed), items with ratings, labels, tags and quick hashes, and
// the item work run inside a committed transaction on the write connection.
#include "core_support.hpp"
#include "kesta/core/tags.hpp"
#include "kesta/dorsk/apply.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <optional>
#include <string>
#include <vector>

namespace kesta::core::testing::dorsk_fx {

namespace kd = kesta::core::dorsk;

// The time that ctx() gives to the item work, so no real clock is read.
inline constexpr std::int64_t kNow = 1'700'000'000'000;

// Optional fields left unset are bound as NULL: by default a photo has neither an item nor a
// remote id, and no base rating.
struct PhotoSpec {
    std::optional<std::int64_t> item;
    std::string quick_hash = "qh";
    std::string file_name = "f.cr3";
    std::optional<std::string> remote_id = {};
    std::optional<std::int64_t> base_rating = {};
    std::int64_t sort_order = 0;
};

class DorskFixture : public ::testing::Test {
protected:
    std::int64_t album(const std::string& settings = "{}", const std::string& title = "Cưới") {
        auto w = LibraryTesting::writer(*lib);
        auto r = w->execute("INSERT INTO dorsk_albums(server_url, title, settings_json, created_ms) "
                            "VALUES('https://d.example', ?, ?, 0)",
                            title, settings);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        // SQLite keeps the last row id per connection, so it has to be read from the same writer
        // that ran the insert.
        return w->last_insert_rowid();
    }

    std::int64_t photo(std::int64_t album_id, const PhotoSpec& p) {
        auto w = LibraryTesting::writer(*lib);
        auto r =
            w->execute("INSERT INTO dorsk_photos(album_id, item_id, remote_id, quick_hash, file_name, "
                       "sort_order, base_rating, updated_ms) VALUES(?, ?, ?, ?, ?, ?, ?, 0)",
                       album_id, p.item, p.remote_id, p.quick_hash, p.file_name, p.sort_order, p.base_rating);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return w->last_insert_rowid();
    }

    void twin(std::int64_t photo_id, std::int64_t item) {
        lib.exec(
            fmt::format("INSERT INTO dorsk_photo_twins(photo_id, item_id) VALUES({}, {})", photo_id, item));
    }

    // Without a quick_hash argument the row keeps whatever add_item stored.
    std::int64_t item(ItemSpec spec = {}, std::optional<std::string> quick_hash = std::nullopt) {
        const std::int64_t id = lib.add_item(std::move(spec));
        if (quick_hash) {
            auto w = LibraryTesting::writer(*lib);
            auto r = w->execute("UPDATE items SET quick_hash=? WHERE id=?", *quick_hash, id);
            EXPECT_TRUE(r.has_value());
        }
        return id;
    }

    // Tags under the name "studio", so tests can tell the studio's own tags from those the client
    // brings.
    void tag_item(std::int64_t id, const std::string& name) {
        auto w = LibraryTesting::writer(*lib);
        std::vector<std::string> names{name};
        auto r = add_tags_in(*w, std::span(&id, 1), names, 0, "studio");
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    }

    // The item's tag names as stored, in name order.
    std::vector<std::string> tags(std::int64_t id) {
        return lib.query_texts(fmt::format("SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id "
                                           "WHERE it.item_id={} ORDER BY t.name COLLATE BINARY",
                                           id));
    }

    // `body(Connection&)` in one committed transaction on the write connection.
    template <class F>
    auto in_tx(F&& body) {
        auto tx = LibraryTesting::transaction(*lib);
        EXPECT_TRUE(tx.has_value());
        auto out = body(**tx);
        EXPECT_TRUE(out.has_value()) << (out ? "" : out.error().text());
        auto c = tx->commit();
        EXPECT_TRUE(c.has_value());
        return out;
    }

    // client_wins is off and apply_rating on, and the `kesta` settings keep their defaults. Tests
    // change their own copy for other cases.
    kd::ApplyContext ctx(std::int64_t album_id = 0) const {
        kd::ApplyContext c;
        c.actor = "dorsk:Cưới (Lan)";
        c.opts = {false, true};
        c.album_id = album_id;
        c.seq = 1;
        c.now_ms = kNow;
        // Options are in key form, trimmed and lower case, so a client's "VIP" matches "vip".
        c.tag_options = {"vip", "album"};
        return c;
    }

    TestLibrary lib;
};

// Coordinates come first, as most callers need just those; an author left out leaves display_name
// unset.
inline DorskRegion region(std::string id, double x, double y, double w, double h, std::string note = "",
                          std::string shape = "ellipse", std::optional<std::string> author = std::nullopt) {
    DorskRegion r;
    r.id = std::move(id);
    r.x = x;
    r.y = y;
    r.w = w;
    r.h = h;
    r.note = std::move(note);
    r.shape = std::move(shape);
    r.created_by.display_name = std::move(author);
    return r;
}

} // namespace kesta::core::testing::dorsk_fx
