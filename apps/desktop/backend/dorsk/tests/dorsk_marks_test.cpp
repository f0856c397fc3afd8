// Client marks: the picked tag of an album's options, the case-blind tag test, the album's smart
// folders by interface language, and the heart migration with its sidecar rewrite.
#include "dorsk_apply_support.hpp"

#include "dorsk/marks.hpp"
#include "dorsk/refusals.hpp"

#include "kesta/base/json.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/xmp_sync.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <filesystem>
#include <fstream>

using namespace kesta;
namespace kc = kesta::core;
using kc::testing::dorsk_fx::PhotoSpec;

namespace dorsk_marks_test {

kc::dorsk::DorskAlbum with_settings(const std::string& json_text) {
    kc::dorsk::DorskAlbum a;
    auto parsed = json::from_json<json::Value>(json_text);
    // Text that does not parse leaves the settings null, just like the first case below, so a typo
    // in a case would quietly test the default tag.
    a.settings = parsed ? *parsed : json::Value();
    return a;
}

TEST(DorskMarks, PickedTagOfAlbumOptions) {
    struct Case {
        const char* settings;
        Result<std::string, app::Failure> want;
    };
    const Case cases[] = {
        {"null", std::string("Khách thả tim")},
        {R"({"kesta":null})", std::string("Khách thả tim")},
        {R"({"kesta":7})", std::string("Khách thả tim")},
        {R"({"kesta":"x"})", std::string("Khách thả tim")},
        {R"({"kesta":{"pickedTag":"  Chọn\u00a0"}})", std::string("Chọn")},
        {R"({"kesta":{"pickedTag":" \t "}})", fail(app::Failure::of(app::dorsk_codes::trim_no_tag))},
        {R"({"kesta":{"pickedTag":""}})", fail(app::Failure::of(app::dorsk_codes::trim_no_tag))},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::dorsk::picked_tag_of(with_settings(c.settings)), c.want) << c.settings;
}

TEST(DorskMarks, HasTagIgnoresCaseButNotSpaces) {
    // The first list needs case folding beyond ASCII to match, since Ả and Ó differ from ả and ó.
    // The second differs only by its leading space, which is enough to fail.
    const std::vector<std::string> caps{"Khác", "ẢNH PHÓNG"};
    const std::vector<std::string> spaced{" Ảnh phóng"};
    EXPECT_TRUE(app::dorsk::has_tag(caps, "Ảnh phóng"));
    EXPECT_FALSE(app::dorsk::has_tag(spaced, "Ảnh phóng"));
    EXPECT_FALSE(app::dorsk::has_tag({}, "Ảnh phóng"));
}

class DorskMarksLib : public kc::testing::dorsk_fx::DorskFixture {
protected:
    std::vector<std::string> folder_names() {
        return lib.query_texts("SELECT name FROM smart_folders ORDER BY id");
    }
};

TEST_F(DorskMarksLib, SmartFoldersByLanguageOnceAndNeverForDeleted) {
    kc::testing::WarningLog warnings;
    const auto vi = album();
    const auto en = album();
    const auto gone = album();
    lib.exec(fmt::format("UPDATE dorsk_albums SET status='deleted' WHERE id={}", gone));
    EXPECT_TRUE(app::dorsk::smart_folders(*lib, vi, false));
    // The other language does not count as a new request: the album already has its folders, so
    // the answer is false.
    EXPECT_FALSE(app::dorsk::smart_folders(*lib, vi, true));
    EXPECT_TRUE(app::dorsk::smart_folders(*lib, en, true));
    EXPECT_FALSE(app::dorsk::smart_folders(*lib, gone, false));
    auto names = folder_names();
    for (const char* want :
         {"Khách thả tim", "Ảnh phóng", "Có ghi chú", "Client hearts", "Print", "Has notes"})
        EXPECT_NE(std::find(names.begin(), names.end(), want), names.end()) << want;
    // False for a repeated or deleted album is an ordinary answer and leaves no warning, unlike
    // the false of a failed insert in the next test.
    EXPECT_TRUE(warnings.lines().empty());
}

TEST_F(DorskMarksLib, SmartFolderFailureIsLoggedWithTheAlbum) {
    kc::testing::WarningLog warnings;
    const auto a = album();
    // SQLite keeps a TEMP trigger to the connection that created it, so this takes effect only
    // while the smart folder insert goes through the connection lib.exec uses.
    lib.exec("CREATE TEMP TRIGGER no_groups BEFORE INSERT ON smart_folders BEGIN SELECT RAISE(ABORT, "
             "'refused'); END");
    EXPECT_FALSE(app::dorsk::smart_folders(*lib, a, false));
    auto lines = warnings.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("zelvik_kesta_lib::dorsk|dorsk: thư mục thông minh của album: "))
        << lines[0];
    // The album id closes the line, so a failure can be traced to its album although the call
    // itself returns only false.
    EXPECT_TRUE(lines[0].ends_with(fmt::format(" album={}", a))) << lines[0];
}

TEST_F(DorskMarksLib, MigrateHeartsWritesSidecarsOnlyWhenSomethingChanged) {
    // Writing has to be switched on here, or a count of 0 sidecars further down would prove
    // nothing.
    ASSERT_TRUE(lib->xmp().set_xmp_settings(kc::XmpSettings{.read = true, .write = true}));
    const auto folder = lib.dir / "photos";
    std::filesystem::create_directories(folder);
    const auto fid = lib.add_folder(folder.string());
    const auto hearted = item(kc::testing::ItemSpec{.name = "a.jpg", .folder_id = fid});
    // The fixture chooses the relative path, so it is read back from the database; the file must
    // lie exactly there for the item to have a picture beside which a sidecar can be written.
    const auto rel = lib.query_texts(fmt::format("SELECT rel_path FROM items WHERE id={}", hearted)).at(0);
    std::filesystem::create_directories((folder / rel).parent_path());
    std::ofstream(folder / rel) << "jpeg";
    // Searches all levels, because the item's path may have folders of its own below photos.
    auto sidecars = [&] {
        std::size_t n = 0;
        for (const auto& e : std::filesystem::recursive_directory_iterator(folder))
            n += e.path().extension() == ".xmp";
        return n;
    };
    // There is no album and no round yet, so nothing changes and no sidecar may appear.
    EXPECT_FALSE(app::dorsk::migrate_hearts(*lib));
    EXPECT_EQ(sidecars(), 0u);

    const auto a = album(R"({"kesta":{"pickedTag":"Khách thả tim"}})");
    // The remote id p1 ties this photo to the entry with the same photoId in the snapshot below,
    // which is how the heart finds its item.
    photo(a, PhotoSpec{.item = hearted, .remote_id = "p1"});
    {
        // The writer is held only inside this block and is given back before migrate_hearts starts
        // its own work. The row is a round with applied_ms 1 whose snapshot carries a heart, while
        // the item still has no tag.
        auto w = kc::LibraryTesting::writer(*lib);
        ASSERT_TRUE(w->execute(
            "INSERT INTO dorsk_rounds(album_id, seq, picked_count, extra_count, extra_amount, "
            "submitted_ms, fetched_ms, applied_ms, snapshot_json) VALUES(?, 1, 0, 0, 0, 0, 0, 1, ?)",
            a, std::string(R"({"photos":[{"photoId":"p1","heart":true}]})")));
    }
    EXPECT_TRUE(app::dorsk::migrate_hearts(*lib));
    EXPECT_EQ(tags(hearted), std::vector<std::string>{"Khách thả tim"});
    EXPECT_EQ(sidecars(), 1u);
    // The tag is already there, so a second migration finds nothing to change and reports false.
    EXPECT_FALSE(app::dorsk::migrate_hearts(*lib));
}

} // namespace dorsk_marks_test
