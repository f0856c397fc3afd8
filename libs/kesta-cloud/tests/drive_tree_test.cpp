// Folder-tree uploads, the root folder and the checks of the request, against the loopback Google
// fake.
#include "drive_client_support.hpp"
#include "kesta/base/temp_dir.hpp"

#include <fstream>
#include <map>
#include <set>

namespace kesta::cloud::drive_tree_test {
namespace {

using namespace drive_test;
using fakes::google::Node;
using fakes::google::SeedFolder;

using Names = std::vector<std::string>;

// Each case pairs a text with the folder names it splits into, or with nullopt when it is refused.
// Parts are cut at both slashes and backslashes and trimmed, while empty parts and "." vanish. The
// longest part is 255 characters, not bytes: 254 letters plus "ệ" pass although that last letter
// takes several bytes.
TEST(SubfolderParts, Texts) {
    const std::string n255(255, 'n');
    // Becomes "d0/d1/.../d15/", which is sixteen parts, since the closing slash adds none. It is
    // the deepest path accepted; one more "x" makes seventeen and is refused.
    std::string many;
    for (int i = 0; i < 16; ++i)
        many += "d" + std::to_string(i) + "/";
    // The literal with \x85 is split before its "c" because a hex escape takes in every hex digit
    // that follows, and "c" is one. Joined up, it would be a different escape.
    const std::vector<std::pair<std::string, std::optional<Names>>> cases{
        {"", Names{}},
        {".", Names{}},
        {"./.", Names{}},
        {"Lễ/./Tiệc", Names{"Lễ", "Tiệc"}},
        {"  Lễ \\  Tiệc  ", Names{"Lễ", "Tiệc"}},
        {"a//b/", Names{"a", "b"}},
        {"a/../b", std::nullopt},
        {"/a", std::nullopt},
        {" \\a", std::nullopt},
        {"C:", std::nullopt},
        {"C:/ảnh", std::nullopt},
        {"ả:b", std::nullopt},
        {"a/b\tc", std::nullopt},
        {"a/b\xc2\x85"
         "c",
         std::nullopt},
        {n255, Names{n255}},
        {n255 + "n", std::nullopt},
        {std::string(254, 'n') + "ệ", Names{std::string(254, 'n') + "ệ"}},
        {many, Names{}},
        {many + "x", std::nullopt},
    };
    for (const auto& [text, names] : cases) {
        auto got = subfolder_parts(text);
        if (!names) {
            // The message quotes the text exactly as given, before trimming, so " \a" keeps its
            // leading space here.
            EXPECT_EQ(error_text(got), "dữ liệu không hợp lệ: thư mục con không hợp lệ: " + text) << text;
        } else if (text == many) {
            // The names listed for this case are an empty placeholder, so only the number of parts
            // is compared.
            ASSERT_TRUE(got) << text;
            EXPECT_EQ(got->size(), 16u);
        } else {
            ASSERT_TRUE(got) << error_text(got);
            EXPECT_EQ(*got, *names) << text;
        }
    }
}

TEST(ShareEmails, Lists) {
    // "@x.vn" is 5 bytes, so the local part is 249 letters and the address exactly 254, the
    // longest accepted. The refused list adds one letter to reach 255.
    const std::string long_local(254 - std::string("@x.vn").size(), 'a');
    const std::vector<std::pair<Names, Names>> kept{
        {{" Anh@Studio.vn ", "", "   ", "anh@studio.VN", "chi@studio.vn"},
         {"Anh@Studio.vn", "chi@studio.vn"}},
        {{"Ánh@x.vn", "ánh@x.vn"}, {"Ánh@x.vn", "ánh@x.vn"}},
        {{long_local + "@x.vn"}, {long_local + "@x.vn"}},
    };
    for (const auto& [given, want] : kept) {
        auto got = clean_emails(given);
        ASSERT_TRUE(got) << error_text(got);
        EXPECT_EQ(*got, want);
    }
    // One bad address refuses the whole list, even after a good one, and the message quotes it
    // trimmed: " a@@x.vn " is reported as "a@@x.vn". A list of blanks counts as no address at all,
    // the same as an empty list.
    const std::vector<std::pair<Names, std::string>> refused{
        {{"", "  "}, "chưa nhập email người xem"},
        {{}, "chưa nhập email người xem"},
        {{"a@localhost"}, "email không hợp lệ: a@localhost"},
        {{"ok@x.vn", " a@@x.vn "}, "email không hợp lệ: a@@x.vn"},
        {{"a@b@x.vn"}, "email không hợp lệ: a@b@x.vn"},
        {{"@x.vn"}, "email không hợp lệ: @x.vn"},
        {{"a@.x.vn"}, "email không hợp lệ: a@.x.vn"},
        {{"a@x.vn."}, "email không hợp lệ: a@x.vn."},
        {{"a b@x.vn"}, "email không hợp lệ: a b@x.vn"},
        {{"a\xc2\xa0"
          "b@x.vn"},
         "email không hợp lệ: a\xc2\xa0"
         "b@x.vn"},
        {{"a\x01@x.vn"}, "email không hợp lệ: a\x01@x.vn"},
        {{long_local + "a@x.vn"}, "email không hợp lệ: " + long_local + "a@x.vn"},
    };
    for (const auto& [given, text] : refused)
        EXPECT_EQ(error_text(clean_emails(given)), "dữ liệu không hợp lệ: " + text) << text;
}

// Adds to the rig a folder of real files to send, a record of the progress reports, and lookups in
// what the fake Drive holds afterwards.
struct TreeRig : DriveRig {
    using DriveRig::DriveRig;
    TempDir dir{"kesta-tree"};
    // Progress arrives on worker threads, so upload() appends to reports under this lock. The
    // tests read reports without it, which is sound only once upload_tree has returned.
    std::mutex mutex;
    std::vector<UploadProgress> reports;
    std::string write(std::string_view name, std::size_t size) {
        const auto p = (dir / std::string(name)).string();
        // The stream is a temporary, closed at the end of this statement, so the bytes are on disk
        // before the path is handed to an upload.
        std::ofstream(p, std::ios::binary) << std::string(size, 'z');
        return p;
    }
    // Subfolders go with the files by position, and an empty list puts them all in the main
    // folder. The rig's own cancel flag is passed on, so a test stops the upload by setting
    // rig.cancel.
    Result<TreeUploadResult, CloudError> upload(TreeUpload request, Names subfolders = {}) {
        return client->upload_tree(
            request, subfolders,
            [this](const UploadProgress& p) {
                std::lock_guard lock(mutex);
                reports.push_back(p);
            },
            cancel);
    }
    // Hands back a copy of the node as it is now. Ask again after a further upload to see new
    // permissions or parents.
    std::optional<Node> node(std::string_view id) const {
        for (auto& n : fake.files())
            if (n.id == id)
                return n;
        return std::nullopt;
    }
    // Matches by name alone, whatever the parent, so the size of the answer shows whether a folder
    // or file was made twice.
    std::vector<Node> named(std::string_view name) const {
        std::vector<Node> out;
        for (auto& n : fake.files())
            if (n.name == name)
                out.push_back(n);
        return out;
    }
    // Replaces the stored sign-in with one that remembers a root folder. Neither value has to
    // match anything on the fake, which is how the tests set up a vanished id or an outdated name.
    void sign_in_with_root(std::optional<std::string> id, std::optional<std::string> name) {
        store(StoredSignIn{SecretString(refresh), "owner@example.test", std::move(id), std::move(name)});
    }
    std::pair<std::optional<std::string>, std::optional<std::string>> stored_root() {
        auto view = client->stored_sign_in();
        EXPECT_TRUE(view && **view);
        return {(*view)->value().root_folder_id, (*view)->value().root_folder_name};
    }
    std::size_t searches() const {
        std::size_t n = 0;
        // requests() also gives paths that merely begin with the text, such as the lookup of one
        // folder by id. Comparing the whole path leaves only the searches.
        for (auto& r : requests("GET", "/drive/v3/files"))
            n += r.path == "/drive/v3/files";
        return n;
    }
};

// A Share for named viewers. A default Share{} instead opens the folder to anyone, as the
// cancelled upload below shows by its permission type.
Share emails(Names list) {
    return Share{Share::Emails{std::move(list)}};
}

TEST(DriveRootFolder, FoundByStoredIdOrByName) {
    {
        // A stored id that is gone: the oldest folder of the preferred name wins, and is recorded.
        TreeRig rig;
        // Each seed is a name, a creation time and a trash flag, and ids come back in the same
        // order. "Zelvik" at 100 is older but has the other name, and the folder at 50 is in the
        // trash. Of the two left, 200 beats 300, which gives ids[2].
        const auto ids = rig.fake.seed_folders(
            {{"Zelvik", 100}, {"Zelvik Kesta", 300}, {"Zelvik Kesta", 200}, {"Zelvik Kesta", 50, true}});
        rig.sign_in_with_root("gone-id", "Zelvik Kesta");
        auto id = rig.client->root_folder_id(rig.cancel);
        ASSERT_TRUE(id) << error_text(id);
        EXPECT_EQ(*id, ids[2]);
        EXPECT_EQ(rig.stored_root(),
                  std::pair(std::optional(ids[2]), std::optional<std::string>("Zelvik Kesta")));
        // Looks for the id in the saved text itself, so the new root is known to be written out
        // and not just held by the client.
        EXPECT_NE(rig.stored()->find(ids[2]), std::string::npos);
    }
    {
        // The stored folder in the trash: searched; only the ten oldest are looked at.
        TreeRig rig;
        // ids[0] is the trashed folder, ids[1] to ids[10] are "Zelvik" at times 10 to 19, and the
        // live "Zelvik Kesta" comes eleventh. It falls outside the ten looked at, so the oldest
        // "Zelvik", ids[1], is taken despite its name.
        std::vector<SeedFolder> seeds{{"Zelvik Kesta", 1, true}};
        for (int i = 0; i < 10; ++i)
            seeds.push_back({"Zelvik", 10 + i});
        seeds.push_back({"Zelvik Kesta", 100});
        const auto ids = rig.fake.seed_folders(seeds);
        rig.sign_in_with_root(ids[0], "Zelvik Kesta");
        auto found = rig.client->find_root_folder(rig.cancel);
        // Two layers are checked: the call may fail, or it may succeed and find no folder.
        ASSERT_TRUE(found && *found) << error_text(found);
        EXPECT_EQ((*found)->id, ids[1]);
        EXPECT_EQ((*found)->name, "Zelvik");
    }
    {
        // A stored id that answers is used under the name Drive has now, without a search.
        TreeRig rig;
        const auto ids = rig.fake.seed_folders({{"Zelvik", 1}});
        rig.sign_in_with_root(ids[0], "Zelvik Kesta");
        auto name = rig.client->lookup_root_folder_name(rig.cancel);
        ASSERT_TRUE(name) << error_text(name);
        EXPECT_EQ(*name, "Zelvik");
        EXPECT_EQ(rig.searches(), 0u);
        // The lookup also replaced the outdated stored name, so this call, which is given no
        // cancel flag, now answers with the new one.
        EXPECT_EQ(rig.client->root_folder_name(), "Zelvik");
    }
}

TEST(DriveRootFolder, StoredIdFailingEndsWithoutSearch) {
    TreeRig rig;
    const auto ids = rig.fake.seed_folders({{"Zelvik", 1}});
    rig.sign_in_with_root(ids[0], "Zelvik");
    // The rule answers up to nine times, so a client that tries again still meets the error. It
    // sets no body, so the message has only the status to show after the colon.
    rig.fake.add_rule(rule("GET", "/drive/v3/files/" + ids[0], [](Rule& r) {
        r.status = 500;
        r.times = 9;
    }));
    TreeUpload request{"Cưới", {rig.write("a.jpg", 3)}, Share{}};
    EXPECT_EQ(error_text(rig.upload(request)), "Google Drive báo lỗi HTTP 500: HTTP 500");
    // A server error does not mean the folder is gone. Searching or creating here could settle on
    // a second root while the stored one still exists.
    EXPECT_EQ(rig.searches(), 0u);
    // Both sides count POSTs, and "/" takes in the token requests as well. Equal counts mean that
    // no folder, share or upload was asked for.
    EXPECT_TRUE(rig.requests("POST", "/").size() == rig.requests("POST", "/token").size());
}

TEST(DriveRootFolder, NoneCreatedOrForgotten) {
    {
        TreeRig rig;
        // With no stored root and nothing to find, root_folder_id creates the folder at the top of
        // the drive and records its id and name.
        auto id = rig.client->root_folder_id(rig.cancel);
        ASSERT_TRUE(id) << error_text(id);
        auto node = rig.node(*id);
        ASSERT_TRUE(node);
        EXPECT_EQ(node->name, "Zelvik");
        EXPECT_EQ(node->parents, Names{"root"});
        EXPECT_EQ(rig.stored_root(), std::pair(std::optional(*id), std::optional<std::string>("Zelvik")));
    }
    {
        TreeRig rig;
        rig.sign_in_with_root("gone-id", "Zelvik Kesta");
        // Looking up the name must not create anything. The vanished id and its name are both
        // forgotten, and the answer falls back to the default name.
        auto name = rig.client->lookup_root_folder_name(rig.cancel);
        ASSERT_TRUE(name) << error_text(name);
        EXPECT_EQ(*name, "Zelvik");
        EXPECT_TRUE(rig.fake.files().empty());
        EXPECT_EQ(rig.stored_root(), std::pair(std::optional<std::string>(), std::optional<std::string>()));
        EXPECT_EQ(rig.stored()->find("gone-id"), std::string::npos);
        EXPECT_EQ(rig.client->root_folder_name(), "Zelvik");
    }
}

TEST(DriveUploadTree, RequestChecksComeFirst) {
    TreeRig rig;
    const std::string a = rig.write("a.jpg", 1);
    struct Case {
        TreeUpload request;
        Names subfolders;
        std::string text;
    };
    // A subfolder list must be empty or as long as the file list: three files with two subfolders
    // are refused. One bad subfolder or address refuses the whole request, and the subfolder is
    // quoted with its leading space, hence the two spaces after the colon.
    const std::vector<Case> cases{
        {{" \t ", {a}, Share{}}, {}, "dữ liệu không hợp lệ: tên thư mục trống"},
        {{"Cưới", {}, Share{}}, {}, "dữ liệu không hợp lệ: chưa chọn ảnh"},
        {{"Cưới", {a, a, a}, Share{}}, {"x", "y"}, "dữ liệu không hợp lệ: số thư mục con không khớp số file"},
        {{"Cưới", {a, a}, Share{}}, {"ok", " ../x"}, "dữ liệu không hợp lệ: thư mục con không hợp lệ:  ../x"},
        {{"Cưới", {a}, emails({"a@x.vn", "bad"})}, {}, "dữ liệu không hợp lệ: email không hợp lệ: bad"},
        {{"Cưới", {a}, emails({" "})}, {}, "dữ liệu không hợp lệ: chưa nhập email người xem"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_text(rig.upload(c.request, c.subfolders)), c.text);
    // Not even a token is asked for, so a bad request costs no network traffic and leaves nothing
    // on Drive.
    EXPECT_TRUE(rig.fake.requests().empty());

    // This rig has no sign-in. It borrows a file from the first rig, whose folder still exists, so
    // the missing sign-in is the only thing wrong.
    TreeRig nobody(false);
    EXPECT_EQ(error_text(nobody.upload({"Cưới", {a}, Share{}})), "chưa đăng nhập Google");
    EXPECT_TRUE(nobody.fake.requests().empty());
}

TEST(DriveUploadTree, FoldersSharesAndFiles) {
    TreeRig rig;
    CapturedLog log;
    // The sizes add up to 100 bytes, which the progress checks below rely on. The fifth path is
    // made a directory, so it exists but cannot be sent as a file.
    const Names files{rig.write("a.jpg", 10), rig.write("b.jpg", 20), rig.write("c.jpg", 30),
                      rig.write("d.jpg", 40), (rig.dir / "album").string()};
    std::filesystem::create_directory(files[4]);
    // The first address is refused; the other is shared and every file still goes.
    rig.fake.add_rule(rule("POST", "/drive/v3/files/", [](Rule& r) {
        r.status = 400;
        r.body = R"({"error":{"message":"Bad Request"}})";
    }));
    // The folder name is trimmed, and the second address repeats the first in another case, so two
    // shares are asked for. Subfolder i belongs to file i, and an empty one means the main folder.
    auto result = rig.upload({"  Cưới Lan  ", files, emails({"Lan@x.vn", "lan@X.VN", "minh@y.vn"})},
                             {"Lễ/Sáng", " Lễ \\ Chiều ", "", "lễ/Sáng", ""});
    ASSERT_TRUE(result) << error_text(result);

    auto folder = rig.node(result->folder_id);
    ASSERT_TRUE(folder);
    EXPECT_EQ(folder->name, "Cưới Lan");
    ASSERT_EQ(rig.named("Zelvik").size(), 1u);
    EXPECT_EQ(folder->parents, Names{rig.named("Zelvik")[0].id});
    ASSERT_EQ(folder->permissions.size(), 1u);
    EXPECT_EQ(folder->permissions[0].email, "minh@y.vn");
    ASSERT_EQ(result->share_failures.size(), 1u);
    EXPECT_EQ(result->share_failures[0].email, "Lan@x.vn");
    EXPECT_EQ(result->share_failures[0].error, "Google Drive báo lỗi HTTP 400: Bad Request");

    // "Lễ" once with both children; "lễ" is a tree of its own.
    ASSERT_EQ(rig.named("Lễ").size(), 1u);
    const std::string le = rig.named("Lễ")[0].id;
    // One "Sáng" lies under "Lễ" and one under "lễ", because folder names are compared with their
    // case.
    EXPECT_EQ(rig.named("Sáng").size(), 2u);
    EXPECT_EQ(rig.named("Chiều")[0].parents, Names{le});
    EXPECT_EQ(rig.named("lễ").size(), 1u);

    ASSERT_EQ(result->uploaded.size(), 4u);
    const std::vector<std::pair<std::string, std::string>> where{
        {"a.jpg", "Sáng"}, {"b.jpg", "Chiều"}, {"c.jpg", "Cưới Lan"}, {"d.jpg", "Sáng"}};
    for (std::size_t i = 0; i < 4; ++i) {
        // Results keep the order of the request, not the order in which the workers finished. The
        // failed path is last, so the indexes still line up with files.
        EXPECT_EQ(result->uploaded[i].path, files[i]);
        EXPECT_EQ(result->uploaded[i].bytes, 10u * (i + 1));
        auto file = rig.node(result->uploaded[i].file_id);
        ASSERT_TRUE(file);
        EXPECT_EQ(file->name, where[i].first);
        EXPECT_EQ(rig.node(file->parents.at(0))->name, where[i].second);
    }

    // The folder path fails alone, measured as nothing, warned about after the workers.
    ASSERT_EQ(result->failed.size(), 1u);
    EXPECT_EQ(result->failed[0].path, files[4]);
    const std::string why = "lỗi đọc file: " + files[4] + ": không phải file";
    EXPECT_EQ(result->failed[0].error, why);
    EXPECT_EQ(log.messages(log::Level::Warn, "kesta_cloud::drive"),
              Names{"kesta-cloud: upload failed file=" + files[4] + " error=" + why});
    EXPECT_FALSE(result->cancelled);
    ASSERT_FALSE(rig.reports.empty());
    EXPECT_EQ(rig.reports.back().total_bytes, 100u);
    EXPECT_EQ(rig.reports.back().total_files, 5u);
    EXPECT_EQ(std::ranges::count_if(rig.reports, [](auto& p) { return p.state == FileState::Done; }), 4);
    EXPECT_EQ(std::ranges::count_if(rig.reports, [](auto& p) { return p.state == FileState::Failed; }), 1);
    // Reports from several workers need not arrive in order of bytes sent, so the largest value is
    // checked and not the last one.
    EXPECT_EQ(std::ranges::max(rig.reports, {}, &UploadProgress::sent).sent, 100u);
}

TEST(DriveUploadTree, CancelledBeforeTheFirstFile) {
    TreeRig rig;
    CapturedLog log;
    // Set while the share is on its way: the folder is made and shared, no file starts.
    rig.fake.add_rule(rule("POST", "/drive/v3/files/", [](Rule& r) { r.delay = 200ms; }));
    std::atomic<int> seen{0};
    rig.fake.set_stamp([&] {
        // The count fits the requests before the files: token, search for the root, root folder,
        // upload folder, share. Adding or dropping a request ahead of the share moves the moment
        // of cancelling, and this number has to move with it.
        if (++seen == 5)
            rig.cancel = true;
        return std::chrono::nanoseconds(0);
    });
    const Names files{rig.write("a.jpg", 5), rig.write("b.jpg", 5), rig.write("c.jpg", 5)};
    auto result = rig.upload({"Cưới", files, Share{}});
    // Cancelling is not an error of the call. The caller still gets the folder, and each file that
    // did not start is listed as failed, in request order, with no progress report and no warning
    // in the log.
    ASSERT_TRUE(result) << error_text(result);
    EXPECT_TRUE(result->cancelled);
    EXPECT_TRUE(result->uploaded.empty());
    ASSERT_EQ(result->failed.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(result->failed[i].path, files[i]);
        EXPECT_EQ(result->failed[i].error, "đã huỷ");
    }
    EXPECT_TRUE(rig.reports.empty());
    EXPECT_TRUE(log.messages(log::Level::Warn, "kesta_cloud::drive").empty());
    auto folder = rig.node(result->folder_id);
    ASSERT_TRUE(folder);
    ASSERT_EQ(folder->permissions.size(), 1u);
    EXPECT_EQ(folder->permissions[0].type, "anyone");
    EXPECT_TRUE(rig.requests("POST", "/upload/").empty());
}

TEST(DriveUploadTree, RefusedAnyoneShareEndsTheCall) {
    TreeRig rig;
    rig.fake.add_rule(rule("POST", "/drive/v3/files/", [](Rule& r) {
        r.status = 403;
        r.body = R"({"error":{"message":"Sharing is off"}})";
    }));
    // The caller hears of the folder as soon as it exists, before any share is asked for.
    std::vector<std::pair<std::string, std::string>> made;
    TreeUpload request{"Cưới", {rig.write("a.jpg", 5)}, Share{}};
    request.folder_made = [&](std::string_view id, std::string_view link) {
        EXPECT_TRUE(rig.requests("POST", "/drive/v3/files/").empty());
        made.emplace_back(id, link);
    };
    // Unlike a refused address, which is only listed in share_failures, a refused share with
    // anyone ends the call before a file is sent.
    EXPECT_EQ(error_text(rig.upload(request)), "Google Drive báo lỗi HTTP 403: Sharing is off");
    EXPECT_TRUE(rig.requests("POST", "/upload/").empty());
    ASSERT_EQ(rig.named("Cưới").size(), 1u);
    // The folder stays on Drive although the call returns only an error, so folder_made is how the
    // caller learns its id and link.
    ASSERT_EQ(made.size(), 1u);
    EXPECT_EQ(made[0].first, rig.named("Cưới")[0].id);
    EXPECT_TRUE(made[0].second.ends_with("/drive/folders/" + made[0].first)) << made[0].second;
}

TEST(DriveUploadTree, AtMostThreeWorkers) {
    // Two files need only two workers, while ten are held to three.
    for (const auto& [count, most] : {std::pair(2, 2), std::pair(10, 3)}) {
        TreeRig rig;
        // The delay makes the session requests overlap, so the highest in_flight seen by the fake
        // equals the number of workers. A hundred answers are enough to slow down all of them.
        rig.fake.add_rule(rule("POST", "/upload/", [](Rule& r) {
            r.delay = 150ms;
            r.times = 100;
        }));
        Names files;
        for (int i = 0; i < count; ++i)
            files.push_back(rig.write("f" + std::to_string(i) + ".jpg", 7));
        std::set<std::thread::id> threads;
        auto result = rig.client->upload_tree(
            {"Cưới", files, Share{}}, {},
            [&](const UploadProgress&) { threads.insert(std::this_thread::get_id()); }, rig.cancel);
        ASSERT_TRUE(result) << error_text(result);
        EXPECT_EQ(result->uploaded.size(), static_cast<std::size_t>(count));
        int in_flight = 0;
        for (const auto& r : rig.requests("POST", "/upload/"))
            in_flight = std::max(in_flight, r.in_flight);
        EXPECT_EQ(in_flight, most) << count;
        EXPECT_EQ(threads.size(), static_cast<std::size_t>(most)) << count;
        EXPECT_FALSE(threads.contains(std::this_thread::get_id()));
    }
}

// A listing goes through every page, skips what is in the trash and reads a size from its text.
TEST(DriveListChildren, EveryPageOfAFolder) {
    TreeRig rig;
    std::vector<SeedFolder> seeds;
    // The time is also i, and f7 goes to the trash, which leaves 1001. Plain text order would end
    // with f999, so the last name checked below also pins the order of the listing.
    for (int i = 0; i < 1002; ++i)
        seeds.push_back({"f" + std::to_string(i), i, i == 7});
    rig.fake.seed_folders(seeds);
    auto children = rig.client->list_children("root", rig.cancel);
    ASSERT_TRUE(children) << error_text(children);
    ASSERT_EQ(children->size(), 1001u) << "the one in the trash is not listed";
    EXPECT_EQ(children->front().name, "f0");
    EXPECT_EQ(children->back().name, "f1001");
    EXPECT_TRUE(children->front().folder);
    EXPECT_EQ(rig.requests("GET", "/drive/v3/files").size(), 2u) << "two pages";
    // The fake notes a reason on a request it rejects, so this shows that both page queries were
    // accepted as written.
    for (const auto& r : rig.fake.requests())
        EXPECT_EQ(r.rejected, "") << r.query;
}

// The rest of an earlier upload goes into its folder: the subfolders it made are used, the files
// Drive holds (by name and size) are not sent, and a file whose session holds part of it goes on
// from there. No byte that Drive kept is sent again.
TEST(DriveUploadTree, TheRestOfAnEarlierUploadGoesIntoItsFolder) {
    DriveSettings settings;
    // With 1024-byte chunks, b's 3000 bytes take three: 1024, 1024 and 952. A single worker sends
    // the files in order, so the third PUT is sure to be b's second chunk.
    settings.chunk_size = 1024;
    settings.workers = 1;
    TreeRig rig(true, settings);
    const Names files{rig.write("a.jpg", 10), rig.write("b.jpg", 3000), rig.write("c.jpg", 20),
                      rig.write("d.jpg", 30)};
    const Names subfolders{"", "", "Sáng", "Sáng/Chiều"};
    // The first run: a is in, b's first chunk is in and its second refused, c and d are in.
    rig.fake.add_rule(rule("PUT", "/upload/", [](Rule& r) { r.times = 2; }));
    rig.fake.add_rule(rule("PUT", "/upload/", [](Rule& r) {
        r.status = 400;
        r.body = R"({"error":{"message":"Bad chunk"}})";
    }));
    std::map<std::size_t, std::string> sessions, done;
    TreeUpload first{"Cưới", files, Share{}};
    first.session_started = [&](std::size_t i, std::string_view address) { sessions[i] = address; };
    first.file_done = [&](std::size_t i, std::string_view id) { done[i] = id; };
    bool shared = false;
    first.folder_shared = [&] { shared = true; };
    auto one = rig.upload(first, subfolders);
    ASSERT_TRUE(one) << error_text(one);
    ASSERT_EQ(one->failed.size(), 1u);
    EXPECT_EQ(one->failed[0].path, files[1]);
    ASSERT_TRUE(one->failed[0].cause);
    EXPECT_TRUE(one->failed[0].cause->is<CloudError::DriveHttp>());
    EXPECT_TRUE(shared);
    EXPECT_EQ(sessions.size(), 4u);
    // uploaded leaves out the failed b, so c and d sit at 1 and 2 there, while the callbacks
    // number files by their place in the request.
    EXPECT_EQ((Names{done[0], done[2], done[3]}),
              (Names{one->uploaded[0].file_id, one->uploaded[1].file_id, one->uploaded[2].file_id}));
    // The fake keeps its requests across both runs, so these counts are the baseline that shows
    // the second run adds none.
    const auto starts = rig.requests("POST", "/upload/").size();
    const auto shares = rig.requests("POST", "/drive/v3/files/").size();

    // c lost on its way back: the second run gets no session for it and finds it on Drive.
    TreeUpload rest{"Cưới", files, Share{}};
    // The last value says that the folder is already shared, so no second share is asked for.
    rest.into = ExistingFolder{one->folder_id, one->folder_link, true};
    // Sessions go by file position. Only b has one left to finish; a and c have none, and d's is
    // already complete, yet all three come back as present.
    rest.sessions = {std::nullopt, sessions[1], std::nullopt, sessions[3]};
    std::map<std::size_t, std::string> again;
    rest.session_started = [&](std::size_t i, std::string_view address) { again[i] = address; };
    rig.reports.clear();
    auto two = rig.upload(rest, subfolders);
    ASSERT_TRUE(two) << error_text(two);
    EXPECT_TRUE(two->failed.empty());
    ASSERT_EQ(two->uploaded.size(), 4u);
    EXPECT_EQ(two->folder_id, one->folder_id);
    EXPECT_EQ(two->folder_link, one->folder_link);
    for (std::size_t i : {0u, 2u, 3u})
        EXPECT_TRUE(two->uploaded[i].present) << i;
    EXPECT_FALSE(two->uploaded[1].present);
    EXPECT_EQ(rig.requests("POST", "/upload/").size(), starts) << "no session is started again";
    EXPECT_TRUE(again.empty());
    EXPECT_EQ(rig.requests("POST", "/drive/v3/files/").size(), shares) << "shared once";
    EXPECT_EQ(rig.named("Cưới").size(), 1u);
    EXPECT_EQ(rig.named("Sáng").size(), 1u);
    EXPECT_EQ(rig.named("Chiều").size(), 1u);
    EXPECT_EQ(rig.named("b.jpg").size(), 1u);
    EXPECT_EQ(rig.named("b.jpg")[0].size, 3000u);

    // Every byte of b that Drive kept arrived once.
    std::uint64_t kept = 0;
    for (const auto& r : rig.requests("PUT", "/upload/")) {
        // Counts only chunks the fake really took: 308 means that more is expected and 200 that
        // the file is complete. The scripted refusal carried bytes that were not kept.
        if (r.scripted || (r.status != 200 && r.status != 308))
            continue;
        const auto range = r.header("Content-Range").value_or("");
        if (range.starts_with("bytes */"))
            continue;
        const auto dash = range.find('-'), slash = range.find('/');
        // "bytes " is 6 characters long, so in "bytes 1024-2047/3000" the start is read from
        // position 6 and the end from between dash and slash. Both ends are included, hence the 1:
        // 2047 - 1024 + 1 = 1024.
        kept += std::stoull(range.substr(dash + 1, slash - dash - 1)) -
                std::stoull(range.substr(6, dash - 6)) + 1;
    }
    // Starting b again from zero would count its first chunk twice and give 4084 in place of 3060.
    EXPECT_EQ(kept, 10u + 3000u + 20u + 30u);
    // The progress counts the three files as done from the start and only b's bytes.
    ASSERT_FALSE(rig.reports.empty());
    EXPECT_EQ(rig.reports.back().total_bytes, 3000u);
    EXPECT_EQ(rig.reports.back().done, 4u);
    // sent reaches b's full size, so the 1024 bytes kept from the first run are counted as sent
    // too.
    EXPECT_EQ(rig.reports.back().sent, 3000u);
}

// An earlier folder that was never shared (its upload failed first) is shared now; a session that
// Drive has forgotten starts anew.
TEST(DriveUploadTree, AnUnsharedFolderIsSharedAndAGoneSessionStartsAgain) {
    TreeRig rig;
    auto made = rig.client->create_folder("Cưới", std::nullopt, rig.cancel);
    ASSERT_TRUE(made) << error_text(made);
    TreeUpload rest{"Cưới", {rig.write("a.jpg", 10)}, Share{}};
    rest.into = ExistingFolder{made->id, made->link, false};
    // The address is on the fake's own host but names an upload it does not know. That costs one
    // new session and does not fail the file.
    rest.sessions = {rig.fake.base() + "/upload/drive/v3/files?uploadType=resumable&upload_id=gone"};
    bool shared = false;
    rest.folder_shared = [&] { shared = true; };
    auto result = rig.upload(rest);
    ASSERT_TRUE(result) << error_text(result);
    ASSERT_EQ(result->uploaded.size(), 1u);
    EXPECT_TRUE(shared);
    EXPECT_EQ(rig.node(made->id)->permissions.size(), 1u);
    EXPECT_EQ(rig.requests("POST", "/upload/").size(), 1u) << "a new session";
    // A session on another host is never asked.
    rest.into->shared = true;
    rest.sessions = {std::string("http://elsewhere.test/upload?upload_id=x")};
    // A new file is needed: a.jpg is now in the folder with the same name and size and would count
    // as already there. The wrong host fails this file alone, and the call itself still succeeds.
    rest.files = {rig.write("b.jpg", 10)};
    result = rig.upload(rest);
    ASSERT_TRUE(result);
    ASSERT_EQ(result->failed.size(), 1u);
    EXPECT_EQ(result->failed[0].error, "dữ liệu không hợp lệ: địa chỉ phiên tải lên không thuộc Google");
}

} // namespace
} // namespace kesta::cloud::drive_tree_test
