// The Drive upload of a Dorsk album's finished photos: which files it takes, and an upload through
// the composed families that records its delivery with the Dorsk service.
#include "dorsk_final_support.hpp"
#include "drive_upload_support.hpp"
#include "families_support.hpp"

#include "drive/feature.hpp"
#include "drive/upload_job.hpp"
#include "road/commands_table.hpp"
#include "web-host/features.hpp"

#include "kesta/base/clock.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;

namespace drive_finals_test {

namespace fs = std::filesystem;
using namespace kesta::app::testing::drive_upload;

// An album whose source photo has its own item and two twins and is the source of two settled
// finals; beside them one final written a second ago and one whose file is gone.
struct AlbumFinals {
    FinalRig rig;
    // These are ids of rows in `items`. The unsettled final and the deleted one get no field, as
    // no test needs to name them.
    std::int64_t edit = 0, plain = 0, raw = 0, twin_a = 0, twin_b = 0;

    AlbumFinals() {
        // The album holds a single photo row, so filtering by album is enough to find the item of
        // the source photo.
        raw = rig.core_lib().query_int("SELECT item_id FROM dorsk_photos WHERE album_id=" +
                                       std::to_string(rig.album));
        twin_a = rig.source("Wedding/IMG_0001.JPG", "jpeg twin");
        twin_b = rig.source("Wedding/IMG_0001.TIF", "tiff twin!");
        // The twins table refers to a photo by its own row id, not by its item id, so a second
        // query is needed before the inserts.
        const auto photo = rig.core_lib().query_int("SELECT id FROM dorsk_photos WHERE album_id=" +
                                                    std::to_string(rig.album));
        for (auto t : {twin_a, twin_b})
            rig.core_lib().exec(
                fmt::format("INSERT INTO dorsk_photo_twins(photo_id, item_id) VALUES({}, {})", photo, t));
        plain = rig.final_jpeg("IMG_0001.jpg", 40, 30);
        edit = rig.final_jpeg("IMG_0001-edit.jpg", 30, 40);
        // One second of age is too little for a final to count as settled; the two above take the
        // default time and do count.
        rig.final_jpeg("IMG_0001-2.jpg", 20, 20, now_ms() - 1000);
        // The final is recorded first and its file deleted afterwards, so the library still lists
        // a picture that can't be read from disk.
        rig.final_bytes("gone.jpg", "x");
        fs::remove(rig.top() / FinalRig::final_rel("gone.jpg"));
    }
    // Reads the size the library recorded, which is the figure both the file list and the byte
    // totals are checked against.
    std::uint64_t size(std::int64_t id) {
        return static_cast<std::uint64_t>(
            rig.core_lib().query_int("SELECT size FROM items WHERE id=" + std::to_string(id)));
    }
};

TEST(DriveFinalFiles, SettledFinalsThenEachOriginalOnce) {
    AlbumFinals a;
    auto only = drive::final_files(a.rig.lib(), a.rig.album, false, now_ms());
    ASSERT_TRUE(only) << only.error();
    std::vector<std::string> names;
    for (const auto& f : *only) {
        names.push_back(f.name);
        EXPECT_EQ(f.rel_dir, "");
        EXPECT_GT(f.size, 0u);
    }
    // The order of the two finals among themselves isn't pinned here, so the names are sorted
    // before the comparison.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"IMG_0001-edit.jpg", "IMG_0001.jpg"}))
        << "the file written a second ago and the unreadable one are left out";

    // With originals the list grows from 2 to 5: two finals, the CR3 and its two twins. Both
    // finals come from the same photo, yet its originals are listed once.
    auto all = drive::final_files(a.rig.lib(), a.rig.album, true, now_ms());
    ASSERT_TRUE(all) << all.error();
    ASSERT_EQ(all->size(), 5u);
    EXPECT_EQ(std::vector<DriveFile>(all->begin(), all->begin() + 2), *only) << "finals first";
    const std::vector<DriveFile> originals(all->begin() + 2, all->end());
    const std::vector<DriveFile> expected = {
        {a.rig.top() / "Wedding/IMG_0001.CR3", "IMG_0001.CR3", "Ảnh gốc", a.size(a.raw)},
        {a.rig.top() / "Wedding/IMG_0001.JPG", "IMG_0001.JPG", "Ảnh gốc", a.size(a.twin_a)},
        {a.rig.top() / "Wedding/IMG_0001.TIF", "IMG_0001.TIF", "Ảnh gốc", a.size(a.twin_b)},
    };
    // Here the order counts: the photo's own item first, then the twins as they were inserted, all
    // under the originals' subfolder.
    EXPECT_EQ(originals, expected);

    // A twin whose file is marked missing is skipped without a word.
    a.rig.core_lib().exec("UPDATE items SET missing=1 WHERE id=" + std::to_string(a.twin_b));
    EXPECT_EQ(drive::final_files(a.rig.lib(), a.rig.album, true, now_ms())->size(), 4u);
}

TEST(DriveAlbumUploadCommands, AlbumUploadSendsFinalsAndOriginalsAndRecordsTheDelivery) {
    XdgHome xdg;
    fakes::google::FakeGoogle google;
    AlbumFinals a;
    Road& road = a.rig.dorsk.road;
    expect_family_registered(road, {command_names::drive_summary, command_names::drive_upload,
                                    command_names::drive_cancel_upload, command_names::drive_history});
    // The upload needs a signed-in account, so this comes before any Drive command that would
    // reach the fake service.
    sign_in(road, compose_features(road.app).drive->state(), google, xdg);
    // The same fragment goes to the summary and to the upload, so both describe one set of files.
    // Doubled braces are fmt's escape for single ones.
    const std::string finals = fmt::format(R"("finals":{{"albumId":{},"withOriginals":true}})", a.rig.album);

    // Finals and originals are summed from the library's sizes; the same total must come back in
    // the summary and in the recorded delivery.
    const std::uint64_t bytes =
        a.size(a.plain) + a.size(a.edit) + a.size(a.raw) + a.size(a.twin_a) + a.size(a.twin_b);
    // Id 999999 belongs to no item, yet the answer says five files and none missing: when `finals`
    // is given, `ids` plays no part in the count.
    EXPECT_EQ(road.answer(command_names::drive_summary, road.with_lib(R"("ids":[999999],)" + finals)),
              Road::J(fmt::format(R"({{"count":5,"bytes":{},"missing":0}})", bytes)));

    EXPECT_EQ(road.answer(command_names::drive_upload,
                          road.with_lib(R"("ids":[],"folderName":"Cưới",)" + kOriginal + "," + finals)),
              "null");
    // The command's own answer is just null, so the counts and the link have to be taken from the
    // finished upload.
    const auto done = wait_done(road);
    EXPECT_EQ(key(done, "uploaded"), "5") << json::to_json(done).value();
    EXPECT_EQ(key(done, "total"), "5");

    // The subfolder is an entry of the fake Drive like the files are; its id is needed to tell by
    // parent which files went into it.
    std::string originals_id;
    for (const auto& n : google.files())
        if (n.name == "Ảnh gốc")
            originals_id = n.id;
    ASSERT_FALSE(originals_id.empty());
    // A file whose first parent is the subfolder goes to one list, anything else to the other, so
    // a misplaced original shows up in `at_top`.
    std::vector<std::string> in_originals, at_top;
    for (const auto& f : drive_files(google))
        (f.parents.at(0) == originals_id ? in_originals : at_top).push_back(f.name);
    std::sort(in_originals.begin(), in_originals.end());
    std::sort(at_top.begin(), at_top.end());
    EXPECT_EQ(in_originals, (std::vector<std::string>{"IMG_0001.CR3", "IMG_0001.JPG", "IMG_0001.TIF"}));
    EXPECT_EQ(at_top, (std::vector<std::string>{"IMG_0001-edit.jpg", "IMG_0001.jpg"}));

    // The log holds other requests too; one matching PUT means the delivery was recorded once for
    // the whole upload, not once per file.
    std::vector<std::string> deliveries;
    for (const auto& r : a.rig.fake().log())
        if (r.method == "PUT" && r.path.ends_with("/delivery"))
            deliveries.push_back(r.body);
    ASSERT_EQ(deliveries.size(), 1u);
    auto delivery = json::from_json<json::Value>(deliveries[0]);
    ASSERT_TRUE(delivery);
    // `key` gives JSON text, so a string keeps its quotes. The link below can be compared as it is
    // because both sides are in that form.
    EXPECT_EQ(key(*delivery, "scope"), "\"final+originals\"");
    EXPECT_EQ(key(*delivery, "files"), "5");
    EXPECT_EQ(key(*delivery, "bytes"), std::to_string(bytes));
    EXPECT_EQ(key(*delivery, "url"), key(done, "link"));
}

} // namespace drive_finals_test
