// An upload that did not finish (cut off, cancelled, refused halfway) goes on into the folder it
// made: what Drive already holds is not sent again, and its line in the history ends finished once
// the last file is in. A line can be removed; an upload that ends with nothing in its folder keeps
// its line, so no folder is left on Drive (shared, perhaps) that the history does not name.
#include "drive_upload_support.hpp"
#include "library_commands_support.hpp"

#include "drive/drive_state.hpp"
#include "fakes/google/fake_google.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <fstream>
#include <map>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;

namespace drive_resume_test {

namespace fs = std::filesystem;
using namespace kesta::app::testing::drive_upload;

struct ResumeRig {
    XdgHome xdg;
    fakes::google::FakeGoogle google;
    Road road;
    std::shared_ptr<drive::DriveFeature> feature;

    ResumeRig() {
        feature = declare_drive(road, {"drive_upload", "drive_history", "drive_cancel_upload"});
        sign_in(road, feature->state(), google, xdg);
    }
    std::int64_t item(std::string name, std::size_t bytes) {
        core::testing::ItemSpec spec;
        spec.name = std::move(name);
        const std::int64_t id = road.library.add_item(spec);
        const fs::path path = road.library.core_lib.lib->items().item(id).value()->path;
        std::string data(bytes, '\0');
        for (std::size_t i = 0; i < bytes; ++i)
            data[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(id)) % 251);
        std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
        road.library.core_lib.exec(fmt::format("UPDATE items SET size={} WHERE id={}", bytes, id));
        return id;
    }
    json::Value history() {
        auto r = road.call("drive_history", "{}");
        EXPECT_TRUE(r.ok);
        return r.body;
    }
    std::string folder_id(std::string_view name) {
        for (const auto& n : google.files())
            if (n.name == name && n.mime_type == fakes::google::kFolderMime)
                return n.id;
        return "";
    }
    // The files on Drive by name, with how many there are of each.
    std::map<std::string, int> names_in(const std::string& parent) {
        std::map<std::string, int> out;
        for (const auto& n : drive_files(google))
            if (n.parents == std::vector<std::string>{parent})
                ++out[n.name];
        return out;
    }
    // The bytes of every chunk Drive took (not the ones a fault refused).
    std::uint64_t kept_bytes() {
        std::uint64_t kept = 0;
        for (const auto& r : google.requests()) {
            const auto range = r.header("Content-Range").value_or("");
            if (r.method != "PUT" || r.scripted || (r.status != 200 && r.status != 308) ||
                !range.starts_with("bytes ") || range.starts_with("bytes */"))
                continue;
            const auto dash = range.find('-'), slash = range.find('/');
            kept += std::stoull(range.substr(dash + 1, slash - dash - 1)) -
                    std::stoull(range.substr(6, dash - 6)) + 1;
        }
        return kept;
    }
    std::size_t session_starts() {
        std::size_t n = 0;
        for (const auto& r : google.requests())
            n += r.method == "POST" && r.path == "/upload/drive/v3/files";
        return n;
    }
};

fakes::google::Rule refuse_chunks(int times) {
    fakes::google::Rule r;
    r.method = "PUT";
    r.path_prefix = "/upload/drive/v3/files";
    r.times = times;
    r.status = 400;
    r.body = R"({"error":{"code":400,"message":"Bad chunk"}})";
    return r;
}

TEST(DriveResume, TheRestGoesIntoTheSameFolderAndNothingIsSentTwice) {
    ResumeRig rig;
    const std::vector<std::int64_t> ids = {rig.item("a.jpg", 1000), rig.item("b.jpg", 2000),
                                           rig.item("c.jpg", 3000), rig.item("d.jpg", 4000)};
    // Two files are refused on the first try; the other two arrive.
    rig.google.add_rule(refuse_chunks(2));
    ASSERT_EQ(
        rig.road.answer("drive_upload", rig.road.with_lib("\"ids\":" + ids_json(ids) +
                                                          R"(,"folderName":"Lan & Minh",)" + kOriginal)),
        "null");
    const auto first = wait_done(rig.road);
    EXPECT_EQ(key(first, "uploaded"), "2") << json::to_json(first).value();
    const std::string link = *first.find("link")->as_string();
    const std::string folder = rig.folder_id("Lan & Minh");
    ASSERT_FALSE(folder.empty());
    auto line = rig.history().as_array()->at(0);
    EXPECT_EQ(key(line, "unfinished"), "true") << "two files are still to go";
    EXPECT_EQ(key(line, "count"), "2");
    const std::size_t starts = rig.session_starts();

    ASSERT_EQ(rig.road.answer("drive_resume_upload", rig.road.with_lib(R"("link":")" + link + "\"")), "null");
    const auto rest = wait_done(rig.road, 2);
    EXPECT_EQ(key(rest, "uploaded"), "4") << json::to_json(rest).value();
    EXPECT_EQ(key(rest, "total"), "4");
    EXPECT_EQ(key(rest, "link"), "\"" + link + "\"");
    EXPECT_EQ(key(rest, "error"), "null");
    EXPECT_EQ(rig.session_starts(), starts) << "the two refused files go on in their own sessions";
    EXPECT_EQ(rig.kept_bytes(), 1000u + 2000u + 3000u + 4000u) << "no byte Drive kept arrived twice";
    EXPECT_EQ(rig.names_in(folder),
              (std::map<std::string, int>{{"a.jpg", 1}, {"b.jpg", 1}, {"c.jpg", 1}, {"d.jpg", 1}}));
    std::size_t folders = 0;
    for (const auto& n : rig.google.files())
        folders += n.name == "Lan & Minh";
    EXPECT_EQ(folders, 1u) << "no second folder of the same name";
    auto history = rig.history();
    ASSERT_EQ(history.as_array()->size(), 1u) << json::to_json(history).value();
    EXPECT_EQ(key(history.as_array()->at(0), "unfinished"), "false");
    EXPECT_EQ(key(history.as_array()->at(0), "count"), "4");
    EXPECT_EQ(rig.road.answer("drive_resume_upload", rig.road.with_lib(R"("link":")" + link + "\"")),
              "error: drive-nothing-to-resume")
        << "a finished upload has no rest";
}

// An item listed twice goes twice: the copy Drive holds from the first run counts for one of them
// only, though the other has its name and its size.
TEST(DriveResume, AFileListedTwiceIsInTwiceAfterTheRest) {
    ResumeRig rig;
    const auto a = rig.item("a.jpg", 500);
    rig.google.add_rule(refuse_chunks(1));
    ASSERT_EQ(rig.road.answer("drive_upload", rig.road.with_lib("\"ids\":" + ids_json({a, a}) +
                                                                R"(,"folderName":"Twice",)" + kOriginal)),
              "null");
    const auto first = wait_done(rig.road);
    ASSERT_EQ(key(first, "uploaded"), "1") << json::to_json(first).value();
    ASSERT_EQ(
        rig.road.answer("drive_resume_upload", rig.road.with_lib(R"("link":)" + key(first, "resumeLink"))),
        "null");
    const auto rest = wait_done(rig.road, 2);
    EXPECT_EQ(key(rest, "uploaded"), "2") << json::to_json(rest).value();
    EXPECT_EQ(rig.names_in(rig.folder_id("Twice")), (std::map<std::string, int>{{"a.jpg", 2}}));
}

// An upload whose every file was refused still names its folder, and one that failed after its
// folder was made (the share refused) does too; both can go on, and a line can be taken away.
TEST(DriveResume, EveryMadeFolderKeepsItsLineUntilItIsRemoved) {
    ResumeRig rig;
    const auto a = rig.item("a.jpg", 100), b = rig.item("b.jpg", 100);
    rig.google.add_rule(refuse_chunks(2));
    ASSERT_EQ(rig.road.answer("drive_upload", rig.road.with_lib("\"ids\":" + ids_json({a, b}) +
                                                                R"(,"folderName":"None in",)" + kOriginal)),
              "null");
    const auto none = wait_done(rig.road);
    EXPECT_EQ(key(none, "uploaded"), "0") << json::to_json(none).value();
    auto history = rig.history();
    ASSERT_EQ(history.as_array()->size(), 1u) << "a 0-file upload writes its entry";
    EXPECT_EQ(key(history.as_array()->at(0), "unfinished"), "true");
    EXPECT_EQ(key(history.as_array()->at(0), "count"), "0");

    fakes::google::Rule refuse_share;
    refuse_share.method = "POST";
    refuse_share.path_prefix = "/drive/v3/files/";
    refuse_share.status = 403;
    refuse_share.body = R"({"error":{"message":"Sharing is off"}})";
    rig.google.add_rule(refuse_share);
    ASSERT_EQ(rig.road.answer("drive_upload", rig.road.with_lib("\"ids\":" + ids_json({a}) +
                                                                R"(,"folderName":"Unshared",)" + kOriginal)),
              "null");
    const auto refused = wait_done(rig.road, 2);
    EXPECT_EQ(key(refused, "link"), "null") << json::to_json(refused).value();
    ASSERT_NE(key(refused, "resumeLink"), "null") << json::to_json(refused).value();
    history = rig.history();
    ASSERT_EQ(history.as_array()->size(), 2u) << json::to_json(history).value();
    EXPECT_EQ(key(history.as_array()->at(0), "link"), key(refused, "resumeLink"));
    EXPECT_EQ(key(history.as_array()->at(0), "unfinished"), "true");

    // The rest of the unshared one: shared now, then filled.
    ASSERT_EQ(
        rig.road.answer("drive_resume_upload", rig.road.with_lib(R"("link":)" + key(refused, "resumeLink"))),
        "null");
    const auto rest = wait_done(rig.road, 3);
    EXPECT_EQ(key(rest, "uploaded"), "1") << json::to_json(rest).value();
    const std::string unshared = rig.folder_id("Unshared");
    ASSERT_FALSE(unshared.empty());
    for (const auto& n : rig.google.files())
        if (n.id == unshared) {
            ASSERT_EQ(n.permissions.size(), 1u);
            EXPECT_EQ(n.permissions[0].type, "anyone");
        }
    EXPECT_EQ(rig.names_in(unshared), (std::map<std::string, int>{{"a.jpg", 1}}));

    // Removing the empty one's line: the history no longer names it and it has no rest.
    const std::string empty_link = key(none, "link");
    EXPECT_EQ(rig.road.answer("drive_remove_history", R"({"link":)" + empty_link + "}"), "null");
    history = rig.history();
    ASSERT_EQ(history.as_array()->size(), 1u) << json::to_json(history).value();
    EXPECT_NE(key(history.as_array()->at(0), "link"), empty_link);
    EXPECT_EQ(rig.road.answer("drive_resume_upload", rig.road.with_lib(R"("link":)" + empty_link)),
              "error: drive-nothing-to-resume");
    EXPECT_EQ(rig.road.answer("drive_remove_history", R"({"link":)" + empty_link + "}"), "null")
        << "a line already gone";
}

} // namespace drive_resume_test
