#include "core_support.hpp"
#include "kesta/core/library/vfolders.hpp"
#include "kesta/dorsk/dorsk.hpp"
#include "kesta/dorsk/store.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <string>
#include <vector>

namespace kc = kesta::core;
using kc::testing::TestLibrary;

namespace {

class DorskSmartRefs : public ::testing::Test {
protected:
    std::int64_t album(const std::string& title, const std::string& settings = R"({"kesta":{}})") {
        auto w = kc::LibraryTesting::writer(*lib);
        auto r = w->execute("INSERT INTO dorsk_albums(server_url, title, settings_json, status, created_ms) "
                            "VALUES('https://d.example', ?, ?, 'published', 0)",
                            title, settings);
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return w->last_insert_rowid();
    }

    std::int64_t group(std::int64_t album_id) {
        auto r = kc::dorsk::dorsk_ensure_smart_folders(*lib, album_id, "Client hearts", "Print", "Has notes");
        EXPECT_TRUE(r.has_value() && *r) << (r ? "none made" : r.error().text());
        return r && *r ? **r : -1;
    }

    std::optional<std::int64_t> final_folder(std::int64_t album_id) {
        auto r = kc::dorsk::dorsk_ensure_final_smart_folder(*lib, album_id, "Changes");
        EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
        return r.value_or(std::nullopt);
    }

    std::string settings(std::int64_t album_id) {
        auto rows =
            lib.query_texts(fmt::format("SELECT settings_json FROM dorsk_albums WHERE id={}", album_id));
        return rows.empty() ? "" : rows[0];
    }

    std::vector<std::string> names_under(std::int64_t parent) {
        return lib.query_texts(
            fmt::format("SELECT name FROM smart_folders WHERE parent_id={} ORDER BY sort_order, id", parent));
    }

    void reopen() {
        lib.lib.reset();
        auto opened = kc::Library::open_deferred(lib.file());
        ASSERT_TRUE(opened.has_value()) << opened.error().text();
        lib.lib = std::move(*opened);
    }

    TestLibrary lib;
};

} // namespace

// The album's group deleted from the sidebar, then another album's group made: SQLite gives it the
// freed id, and the first album must not take it for its own.
TEST_F(DorskSmartRefs, DeletingAGroupClearsTheAlbumsRecordsOfItAndOfItsFolders) {
    const auto a = album("An");
    const auto g = group(a);
    const auto f = final_folder(a);
    ASSERT_TRUE(f);
    ASSERT_EQ(settings(a), fmt::format(R"({{"kesta":{{"finalSmartId":{},"smartGroupId":{}}}}})", *f, g));

    ASSERT_TRUE(lib->vfolders().delete_smart_folder(g).has_value());
    EXPECT_EQ(settings(a), R"({"kesta":{}})");
    EXPECT_EQ(lib.query_int("SELECT COUNT(*) FROM smart_folders"), 0);

    const auto b = album("Bình");
    const auto reused = group(b);
    EXPECT_EQ(reused, g) << "the fault needs the id to come back";
    // The first album makes its folders anew rather than putting its finished photos into the
    // second album's group, and forgetting it leaves that group alone.
    EXPECT_FALSE(final_folder(a));
    EXPECT_EQ(names_under(reused), (std::vector<std::string>{"Client hearts", "Print", "Has notes"}));
    const auto own = group(a);
    EXPECT_NE(own, reused);
    ASSERT_TRUE(kc::dorsk::dorsk_forget_album(*lib, a).has_value());
    EXPECT_EQ(lib.query_int(fmt::format("SELECT COUNT(*) FROM smart_folders WHERE id={}", reused)), 1);
    EXPECT_EQ(lib.query_int(fmt::format("SELECT COUNT(*) FROM smart_folders WHERE id={}", own)), 0);
}

TEST_F(DorskSmartRefs, DeletingOneFolderClearsOnlyTheRecordThatNamedIt) {
    const auto a = album("An");
    const auto g = group(a);
    const auto f = final_folder(a);
    ASSERT_TRUE(f);
    const auto other = album("Bình", fmt::format(R"({{"kesta":{{"smartGroupId":{},"x":[1]}}}})", g));
    ASSERT_TRUE(lib->vfolders().delete_smart_folder(*f).has_value());
    EXPECT_EQ(settings(a), fmt::format(R"({{"kesta":{{"smartGroupId":{}}}}})", g));
    EXPECT_EQ(settings(other), fmt::format(R"({{"kesta":{{"smartGroupId":{},"x":[1]}}}})", g));
    // A folder that is not there is still refused, and changes nothing.
    EXPECT_FALSE(lib->vfolders().delete_smart_folder(*f).has_value());
    EXPECT_EQ(settings(a), fmt::format(R"({{"kesta":{{"smartGroupId":{}}}}})", g));
}

// Libraries written before deletions cleared the records: opening mends what names a missing
// folder, another album's folders or a folder of the user's, and keeps the album's own.
TEST_F(DorskSmartRefs, OpeningDropsRecordsThatDoNotNameTheAlbumsOwnFolders) {
    const auto a = album("An");
    const auto ga = group(a);
    const auto fa = final_folder(a);
    ASSERT_TRUE(fa);
    const auto b = album("Bình");
    const auto gb = group(b);
    auto user = lib->vfolders().create_smart_folder(
        std::nullopt, "Blue", false, kc::SmartNode(kc::SmartRule{"tags", "is", kesta::json::Value("Blue")}));
    ASSERT_TRUE(user.has_value());
    auto user_group = lib->vfolders().create_smart_folder(std::nullopt, "Mine", true, std::nullopt);
    ASSERT_TRUE(user_group.has_value());

    struct Case {
        std::string stored;
        std::string mended;
    };
    const std::vector<Case> cases = {
        // A folder that is gone.
        {R"({"kesta":{"smartGroupId":9999,"pickedTag":"Tim"}})", R"({"kesta":{"pickedTag":"Tim"}})"},
        // The other album's group and its finished photos.
        {fmt::format(R"({{"kesta":{{"finalSmartId":{},"smartGroupId":{}}}}})", *fa, gb), R"({"kesta":{}})"},
        // The user's own folders, a plain one and an empty group.
        {fmt::format(R"({{"kesta":{{"finalSmartId":{},"smartGroupId":{}}}}})", user->id, user_group->id),
         R"({"kesta":{}})"},
        // Not a record at all: left as it is.
        {R"({"kesta":{"smartGroupId":"12"}})", R"({"kesta":{"smartGroupId":"12"}})"},
        {"not json smartGroupId", "not json smartGroupId"},
    };
    std::vector<std::int64_t> ids;
    for (const auto& c : cases)
        ids.push_back(album("Cũ", c.stored));
    const std::string own_a = settings(a);
    const std::string own_b = settings(b);

    reopen();
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(settings(ids[i]), cases[i].mended) << cases[i].stored;
    EXPECT_EQ(settings(a), own_a);
    EXPECT_EQ(settings(b), own_b);
    EXPECT_EQ(own_a, fmt::format(R"({{"kesta":{{"finalSmartId":{},"smartGroupId":{}}}}})", *fa, ga));
}
