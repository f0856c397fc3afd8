// The trim commands through the road: the preview against the package the loopback fake holds,
// apply and undo moving the picked items of photos between the picked tag and the trim tags and
// back to exactly what they were, locked items left alone, and a failing addition that must leave
// every pick in place.
#include "desktop/menu_language.hpp"
#include "dorsk/state.hpp"
#include "dorsk_commands_support.hpp"
#include "dorsk_support.hpp"

#include "kesta/core/hashes.hpp"
#include "kesta/core/xmp_sync.hpp"

#include <fmt/format.h>

#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;

namespace dorsk_trim_commands_test {

const std::string kPicked = "Khách thả tim";
// The stored spelling: the tag was made in lower case, so every pick matches only by case folding.
const std::string kStored = "khách thả tim";

struct Photo {
    std::int64_t item = 0;
    std::int64_t twin = 0; // 0: none
};

// An album of twelve picked photos and one that is not picked, the tag stored in lower case.
// Photo 0's pick sits on its twin; photos 1 and 2 are near-duplicates rated 3 and 5; photo 3 is liked on its
// twin, photo 4 has a client note; the rest are plain 4-star picks.
struct TrimRig : DorskRoad {
    explicit TrimRig(bool paired = true) : DorskRoad(paired) {
        expect_dorsk_registered(*this, {"dorsk_trim_preview", "dorsk_trim_apply", "dorsk_trim_undo"});
        const std::string remote = paired ? remote_album("t1") : "r-unpaired";
        album = local_album(remote, "{}");
        for (int i = 0; i < 13; ++i) {
            Photo p;
            p.item = road.library.add_item({.rating = i == 1 ? 3 : i == 2 ? 5 : i == 0 ? 1 : 4});
            if (i == 0 || i == 3)
                p.twin = road.library.add_item({.rating = 2});
            add_photo(album, p, i);
            photos.push_back(p);
        }
        tag(photos[0].twin, kStored);
        for (int i = 1; i < 12; ++i)
            tag(photos[i].item, kPicked);
        tag(photos[3].twin, "Khách thích");
        lib().exec(fmt::format("INSERT INTO comments(item_id, text, created_ms, source) VALUES({}, 'Sửa', 0, "
                               "'dorsk')",
                               photos[4].item));
        const std::vector<core::PhashUpdate> hashes{
            {photos[1].item, 0xF0F0F0F0F0F0F0F0ull, mtime(photos[1].item)},
            {photos[2].item, 0xF0F0F0F0F0F0F0F1ull, mtime(photos[2].item)}};
        EXPECT_TRUE(lib()->hashes().set_phashes(hashes).has_value());
    }

    core::testing::TestLibrary& lib() { return road.library.core_lib; }

    // An album at the fake whose package includes 10 photos, its tier chosen by `tier_id`.
    std::string remote_album(const std::string& tier_id) {
        cloud::AlbumInput in;
        in.title = "Cưới";
        in.selection_rule = cloud::SelectionRule{"max", std::nullopt, 30};
        in.package =
            cloud::Package{10, 0, "VND", {{"t0", "Gói Bạc", 0, 5}, {"t1", "Gói Vàng", 0, 10}}, tier_id};
        in.permissions = cloud::Permissions{true, {}, false, false, true, "off"};
        in.theme = "gray";
        auto made = client().create_album(in);
        EXPECT_TRUE(made.has_value());
        return made ? made->id : "none";
    }
    std::int64_t local_album(const std::string& remote, const std::string& settings) {
        const std::string remote_sql = remote.empty() ? "NULL" : "'" + remote + "'";
        lib().exec(
            fmt::format("INSERT INTO dorsk_albums(remote_id, server_url, title, settings_json, status, "
                        "created_ms) VALUES({}, '{}', 'Cưới', '{}', 'published', 0)",
                        remote_sql, fake.base(), settings));
        return lib().query_int("SELECT max(id) FROM dorsk_albums");
    }
    void add_photo(std::int64_t in_album, const Photo& p, int order) {
        lib().exec(
            fmt::format("INSERT INTO dorsk_photos(album_id, item_id, remote_id, quick_hash, file_name, "
                        "sort_order, state, updated_ms) VALUES({0}, {1}, 'p{1}', 'h{1}', 'p{1}.jpg', {2}, "
                        "'done', 0)",
                        in_album, p.item, order));
        if (p.twin != 0)
            lib().exec(fmt::format("INSERT INTO dorsk_photo_twins(photo_id, item_id) VALUES({}, {})",
                                   lib().query_int("SELECT max(id) FROM dorsk_photos"), p.twin));
    }
    void tag(std::int64_t item, const std::string& name) {
        const std::vector<std::int64_t> ids{item};
        const std::vector<std::string> names{name};
        EXPECT_TRUE(lib()->tags().add_tags(ids, names).has_value());
    }
    std::int64_t mtime(std::int64_t item) {
        return lib().query_int(fmt::format("SELECT mtime_ms FROM items WHERE id={}", item));
    }
    // The item's tag names as stored, in NOCASE order, joined with ",".
    std::string tags_of(std::int64_t item) {
        std::string out;
        for (const auto& n : lib().query_texts(fmt::format(
                 "SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id WHERE it.item_id={} "
                 "ORDER BY t.name COLLATE NOCASE",
                 item)))
            out += (out.empty() ? "" : ",") + n;
        return out;
    }
    json::Value preview(std::int64_t of_album) {
        Reply r = road.call("dorsk_trim_preview", road.with_lib(fmt::format(R"("albumId":{})", of_album)));
        EXPECT_TRUE(r.ok) << json::to_json(r.body).value();
        return r.body;
    }
    std::string apply(const std::vector<std::int64_t>& drop) {
        return road.answer("dorsk_trim_apply",
                           road.with_lib(fmt::format(R"("albumId":{},"dropIds":{})", album, ids_json(drop))));
    }
    std::string undo() {
        return road.answer("dorsk_trim_undo", road.with_lib(fmt::format(R"("albumId":{})", album)));
    }

    std::int64_t album = 0;
    std::vector<Photo> photos;
};

const json::Value& at(const json::Value& v, std::string_view key) {
    static const json::Value none;
    const json::Value* found = v.find(key);
    return found ? *found : none;
}

// Non-negative numbers read back unsigned; -1 stands for anything else.
std::int64_t num(const json::Value& v, std::string_view key) {
    const auto* n = at(v, key).as_u64();
    return n ? static_cast<std::int64_t>(*n) : -1;
}

std::string text(const json::Value& v, std::string_view key) {
    const auto* t = at(v, key).as_string();
    return t ? *t : "<not a text>";
}

bool flag(const json::Value& v, std::string_view key) {
    const auto* b = at(v, key).as_bool();
    EXPECT_TRUE(b) << key;
    return b && *b;
}

const json::Array& items_of(const json::Value& preview) {
    static const json::Array none;
    const json::Array* items = at(preview, "items").as_array();
    return items ? *items : none;
}

std::vector<std::int64_t> dropped(const json::Value& preview) {
    std::vector<std::int64_t> out;
    for (const auto& item : items_of(preview))
        if (flag(item, "drop"))
            out.push_back(num(item, "itemId"));
    return out;
}

TEST(TrimCommands, PreviewRanksPicksAgainstThePackage) {
    TrimRig rig;
    const json::Value p = rig.preview(rig.album);
    EXPECT_EQ(num(p, "target"), 10);
    EXPECT_EQ(text(p, "tierName"), "Gói Vàng");
    EXPECT_EQ(num(p, "picked"), 12);
    EXPECT_EQ(num(p, "over"), 2);
    EXPECT_EQ(text(p, "pickedTag"), kPicked);
    EXPECT_EQ(num(p, "trimmed"), 0);

    // Lowest keep score first: the lesser duplicate (300 - 500), then photo 0 by its twin (200).
    const auto& items = items_of(p);
    ASSERT_EQ(items.size(), 12u) << json::to_json(p).value();
    EXPECT_EQ(num(items[0], "itemId"), rig.photos[1].item);
    EXPECT_EQ(num(items[0], "dupOf"), rig.photos[2].item);
    EXPECT_EQ(num(items[1], "itemId"), rig.photos[0].twin) << "the item that carries the pick";
    EXPECT_EQ(num(items[1], "rating"), 2);
    EXPECT_EQ(dropped(p), (std::vector<std::int64_t>{rig.photos[1].item, rig.photos[0].twin}));
    // Seven plain 4-star picks (400) in album order, then liked (430), noted (460) and the best of
    // the pair, which keeps no mark.
    for (std::size_t i = 0; i < 7; ++i)
        EXPECT_EQ(num(items[2 + i], "itemId"), rig.photos[5 + i].item) << i;
    EXPECT_EQ(num(items[9], "itemId"), rig.photos[3].item);
    EXPECT_TRUE(flag(items[9], "liked"));
    EXPECT_FALSE(flag(items[9], "noted"));
    EXPECT_EQ(num(items[10], "itemId"), rig.photos[4].item);
    EXPECT_TRUE(flag(items[10], "noted"));
    EXPECT_EQ(num(items[11], "itemId"), rig.photos[2].item);
    EXPECT_TRUE(at(items[11], "dupOf").is_null());

    // A tier id that names no tier still has the package's count.
    const std::int64_t other = rig.local_album(rig.remote_album("gone"), "{}");
    rig.add_photo(other, {rig.road.library.add_item(), 0}, 0);
    const json::Value q = rig.preview(other);
    EXPECT_EQ(num(q, "target"), 10);
    EXPECT_TRUE(at(q, "tierName").is_null()) << json::to_json(q).value();
    EXPECT_EQ(num(q, "picked"), 0);
    EXPECT_EQ(rig.road.answer("dorsk_trim_preview", rig.road.with_lib(R"("albumId":999)")),
              "error: not found: dorsk album 999");
    // A remote id the service does not know: the service's error is the answer.
    const std::int64_t unknown = rig.local_album("no-such-album", "{}");
    EXPECT_EQ(
        rig.road.answer("dorsk_trim_preview", rig.road.with_lib(fmt::format(R"("albumId":{})", unknown))),
        "error: máy chủ Zelvik Dorsk báo lỗi 404: album not found");
}

TEST(TrimCommands, WithoutServiceAnswerNothingIsDropped) {
    TrimRig unpaired(false);
    TrimRig paired;
    const std::int64_t local_only = paired.local_album("", "{}");
    for (std::size_t i = 0; i < 3; ++i)
        paired.add_photo(local_only, paired.photos[i + 1], static_cast<int>(i));
    for (auto [rig, album] : {std::pair{&unpaired, unpaired.album}, std::pair{&paired, local_only}}) {
        const json::Value p = rig->preview(album);
        EXPECT_TRUE(at(p, "target").is_null() && at(p, "tierName").is_null()) << json::to_json(p).value();
        EXPECT_EQ(num(p, "over"), 0);
        EXPECT_GT(num(p, "picked"), 0);
        EXPECT_TRUE(dropped(p).empty());
    }
}

TEST(TrimCommands, BlankPickedTagAndBadArguments) {
    TrimRig rig;
    const std::int64_t blank = rig.local_album("", R"({"kesta":{"pickedTag":" \u3000 "}})");
    const std::string album = fmt::format(R"("albumId":{})", blank);
    for (const char* command : {"dorsk_trim_preview", "dorsk_trim_undo"})
        EXPECT_EQ(rig.road.answer(command, rig.road.with_lib(album)), "error: dorsk-trim-no-tag") << command;
    EXPECT_EQ(rig.road.answer("dorsk_trim_apply", rig.road.with_lib(album + R"(,"dropIds":[1])")),
              "error: dorsk-trim-no-tag");

    for (const char* args : {R"("albumId":"1","dropIds":[])", R"("albumId":1.5,"dropIds":[])",
                             R"("albumId":1,"dropIds":[1.5])", R"("albumId":1,"dropIds":"1")",
                             R"("albumId":1)", R"("albumId":1,"dropIds":[9223372036854775808])"}) {
        const std::string answer = rig.road.answer("dorsk_trim_apply", rig.road.with_lib(args));
        EXPECT_TRUE(answer.starts_with("error: invalid args")) << args << ": " << answer;
    }
}

TEST(TrimCommands, ApplyAndUndoMoveThePicksOfPhotos) {
    TrimRig rig;
    // Ids of no photo of the album, a locked one, and none at all: nothing changes.
    const std::int64_t stray = rig.road.library.add_item();
    rig.road.library.lock_in_vfolder({rig.photos[5].item});
    const auto events = rig.lib().query_int("SELECT count(*) FROM events");
    for (const auto& drop : {std::vector<std::int64_t>{}, std::vector<std::int64_t>{stray, 4040},
                             std::vector<std::int64_t>{rig.photos[5].item}})
        EXPECT_EQ(rig.apply(drop), "0") << ids_json(drop);
    EXPECT_EQ(rig.lib().query_int("SELECT count(*) FROM events"), events);
    EXPECT_EQ(rig.count("library-changed"), 0u);

    // In English, by photo 0's own item (its pick is on the twin, which alone changes) and photo 6.
    menu_language(rig.road.app)->english = true;
    EXPECT_EQ(rig.apply({rig.photos[0].item, rig.photos[6].item, stray}), "2");
    EXPECT_EQ(rig.tags_of(rig.photos[0].item), "");
    EXPECT_EQ(rig.tags_of(rig.photos[0].twin), "Trimmed");
    EXPECT_EQ(rig.tags_of(rig.photos[6].item), "Trimmed");
    EXPECT_EQ(rig.count("library-changed"), 1u);

    // Then in Vietnamese, photo 3 by its twin, which has no pick and keeps its tags.
    menu_language(rig.road.app)->english = false;
    EXPECT_EQ(rig.apply({rig.photos[3].twin}), "1");
    EXPECT_EQ(rig.tags_of(rig.photos[3].item), "Loại bớt");
    EXPECT_EQ(rig.tags_of(rig.photos[3].twin), "Khách thích");
    const json::Value p = rig.preview(rig.album);
    EXPECT_EQ(num(p, "trimmed"), 3);
    EXPECT_EQ(num(p, "picked"), 9);
    EXPECT_EQ(num(p, "over"), 0);

    // One undo restores both applies, each item to what it was: no pick where there was none.
    EXPECT_EQ(rig.undo(), "3");
    EXPECT_EQ(rig.tags_of(rig.photos[0].item), "");
    EXPECT_EQ(rig.tags_of(rig.photos[0].twin), kStored);
    EXPECT_EQ(rig.tags_of(rig.photos[6].item), kStored);
    EXPECT_EQ(rig.tags_of(rig.photos[3].item), kStored);
    EXPECT_EQ(rig.tags_of(rig.photos[3].twin), "Khách thích");
    EXPECT_EQ(rig.count("library-changed"), 3u);
    EXPECT_EQ(rig.undo(), "0");
    EXPECT_EQ(rig.count("library-changed"), 3u);
    EXPECT_EQ(num(rig.preview(rig.album), "picked"), 12);
}

// Undo puts back what apply took and nothing else: an unpicked photo sent by id is not trimmed
// and gets no pick, an item that carried a trim tag beside its pick keeps it, and an item trimmed
// by hand (no record of an apply) loses the trim tag but gains no pick.
TEST(TrimCommands, UndoRestoresExactlyTheStateBeforeApply) {
    TrimRig rig;
    const Photo unpicked = rig.photos[12];
    rig.tag(rig.photos[7].item, "Loại bớt");
    rig.lib().exec(fmt::format("DELETE FROM item_tags WHERE item_id={}", rig.photos[8].item));
    rig.tag(rig.photos[8].item, "Trimmed");

    EXPECT_EQ(rig.apply({unpicked.item}), "0");
    EXPECT_EQ(rig.tags_of(unpicked.item), "");
    EXPECT_EQ(rig.apply({unpicked.item, rig.photos[7].item}), "1");
    EXPECT_EQ(rig.tags_of(rig.photos[7].item), "Loại bớt");
    EXPECT_EQ(rig.tags_of(unpicked.item), "");

    EXPECT_EQ(rig.undo(), "2");
    EXPECT_EQ(rig.tags_of(unpicked.item), "");
    EXPECT_EQ(rig.tags_of(rig.photos[7].item), "khách thả tim,Loại bớt");
    EXPECT_EQ(rig.tags_of(rig.photos[8].item), "");
    // Nothing is left to undo, and the records went with the undo.
    EXPECT_EQ(rig.undo(), "1") << "photo 7's kept trim tag counts as a trim of the photo";
    EXPECT_EQ(rig.tags_of(rig.photos[7].item), kStored);
    EXPECT_EQ(rig.undo(), "0");
    EXPECT_EQ(rig.lib().query_int(fmt::format(
                  "SELECT instr(settings_json, 'trimBefore') FROM dorsk_albums WHERE id={}", rig.album)),
              0);
}

// The picks after a trim and its undo are the picks before, whatever else carried a trim tag
// without a record of an apply: an unpicked photo, a picked one and an unpicked twin.
TEST(TrimCommands, UndoGivesBackExactlyThePicksBeforeTheTrim) {
    TrimRig rig;
    rig.tag(rig.photos[12].item, "Trimmed");
    rig.tag(rig.photos[9].item, "Loại bớt");
    rig.tag(rig.photos[3].twin, "Loại bớt");
    const auto picks = [&] {
        return rig.lib().query_texts(fmt::format("SELECT CAST(it.item_id AS TEXT) FROM item_tags it JOIN "
                                                 "tags t ON t.id=it.tag_id WHERE t.name='{}' "
                                                 "ORDER BY it.item_id",
                                                 kStored));
    };
    const auto before = picks();
    EXPECT_EQ(rig.apply({rig.photos[5].item, rig.photos[6].item, rig.photos[12].item}), "2");
    EXPECT_NE(picks(), before);
    EXPECT_EQ(rig.undo(), "5");
    EXPECT_EQ(picks(), before);
    EXPECT_EQ(num(rig.preview(rig.album), "trimmed"), 0);
}

// Apply never changes an item in a locked folder, even a twin of a photo it trims; undo skips
// locked items as apply does and restores them once their folder is open.
TEST(TrimCommands, LockedItemsAreNeitherTrimmedNorRestored) {
    TrimRig rig;
    rig.tag(rig.photos[3].twin, kPicked);
    const std::int64_t vf = rig.road.library.lock_in_vfolder({rig.photos[3].twin});
    EXPECT_EQ(rig.apply({rig.photos[3].item, rig.photos[6].item}), "2");
    EXPECT_EQ(rig.tags_of(rig.photos[3].item), "Loại bớt");
    EXPECT_EQ(rig.tags_of(rig.photos[3].twin), "Khách thích,khách thả tim");
    EXPECT_EQ(rig.tags_of(rig.photos[6].item), "Loại bớt");

    const std::int64_t vf6 = rig.road.library.lock_in_vfolder({rig.photos[6].item});
    EXPECT_EQ(rig.undo(), "1");
    EXPECT_EQ(rig.tags_of(rig.photos[3].item), kStored);
    EXPECT_EQ(rig.tags_of(rig.photos[6].item), "Loại bớt");
    EXPECT_EQ(rig.tags_of(rig.photos[3].twin), "Khách thích,khách thả tim");

    rig.lib().exec(fmt::format("UPDATE vfolder_locks SET unlocked=1 WHERE vfolder_id IN ({}, {})", vf, vf6));
    EXPECT_EQ(rig.undo(), "1");
    EXPECT_EQ(rig.tags_of(rig.photos[6].item), kStored);
}

TEST(TrimCommands, FailedAdditionKeepsEveryPick) {
    TrimRig rig;
    rig.lib().exec("INSERT INTO tags(name) VALUES('Loại bớt')");
    rig.lib().exec(
        "CREATE TEMP TRIGGER refuse_trim BEFORE INSERT ON item_tags WHEN NEW.tag_id=(SELECT id FROM "
        "tags WHERE name='Loại bớt') BEGIN SELECT RAISE(ABORT, 'trim link refused'); END");
    const auto events = rig.lib().query_int("SELECT count(*) FROM events");
    const std::string answer = rig.apply({rig.photos[0].item, rig.photos[1].item});
    EXPECT_TRUE(answer.starts_with("error: ") && answer.find("trim link refused") != std::string::npos)
        << answer;
    EXPECT_EQ(rig.tags_of(rig.photos[0].twin), kStored);
    EXPECT_EQ(rig.tags_of(rig.photos[1].item), kStored);
    EXPECT_EQ(rig.lib().query_int("SELECT count(*) FROM events"), events);
    EXPECT_EQ(rig.count("library-changed"), 0u);
}

TEST(TrimCommands, SidecarFailureOnlyWarns) {
    TrimRig rig;
    ASSERT_TRUE(rig.lib()->xmp().set_xmp_settings({.read = true, .write = true}).has_value());
    rig.lib().exec("CREATE TEMP TRIGGER refuse_xmp_time BEFORE UPDATE OF xmp_mtime_ms ON items BEGIN SELECT "
                   "RAISE(ABORT, 'xmp time refused'); END");
    LogLines logs;
    EXPECT_EQ(rig.apply({rig.photos[6].item}), "1");
    EXPECT_EQ(rig.tags_of(rig.photos[6].item), "Loại bớt");
    EXPECT_EQ(rig.undo(), "1");
    EXPECT_EQ(rig.tags_of(rig.photos[6].item), kStored);
    const auto warned = logs.messages(log::Level::Warn, dorsk::kLogTarget);
    ASSERT_EQ(warned.size(), 2u);
    EXPECT_TRUE(warned[0].starts_with("dorsk: XMP sau Lọc bớt: ") && warned[0].ends_with("xmp time refused"))
        << warned[0];
    EXPECT_TRUE(warned[1].starts_with("dorsk: XMP sau Hoàn tác lọc bớt: ")) << warned[1];
    EXPECT_EQ(rig.count("library-changed"), 2u);
}

} // namespace dorsk_trim_commands_test
