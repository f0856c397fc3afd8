// An album's conversation against the loopback fake: paths, the checked text, the retry forms and
// the replies mark_read takes.
#include "dorsk_client_support.hpp"

namespace kesta::cloud::dorsk_test::messages {
namespace {

using fakes::Answer;

constexpr std::string_view kContract = "dữ liệu không hợp lệ: phản hồi máy chủ Dorsk không đúng hợp đồng (";

std::string repeat(std::string_view piece, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i)
        out += piece;
    return out;
}

std::string made_album(ClientRig& rig) {
    AlbumInput in;
    in.title = "Thư";
    in.selection_rule = SelectionRule{"any", std::nullopt, std::nullopt};
    in.package = Package{std::nullopt, 0, "VND", {}, std::nullopt};
    in.permissions = Permissions{true, {}, false, false, false, "off"};
    in.theme = "gray";
    auto made = rig.client->create_album(in);
    EXPECT_TRUE(made) << error_text(made);
    return made ? made->id : std::string();
}

TEST(DorskMessages, ReadPostAndMarkTheThreadRead) {
    ClientRig rig;
    const std::string id = made_album(rig);
    ASSERT_TRUE(rig.fake.client_message(id, "Em chọn xong rồi"));
    auto list = rig.client->messages(id, std::nullopt);
    ASSERT_TRUE(list) << error_text(list);
    ASSERT_EQ(list->messages.size(), 1u);
    EXPECT_EQ(list->unread, 1);
    const std::string last = list->messages.back().id;

    auto posted = rig.client->post_message(id, " \n Cảm ơn  bạn\t", std::nullopt);
    ASSERT_TRUE(posted) << error_text(posted);
    EXPECT_EQ(posted->text, "Cảm ơn  bạn");
    EXPECT_EQ(posted->author, "studio");
    EXPECT_EQ(posted->device_id, "dev-1");
    auto about = rig.client->post_message(id, "Ảnh này", std::string(" p 1"));
    ASSERT_TRUE(about) << error_text(about);

    auto read = rig.client->mark_read(id, last);
    ASSERT_TRUE(read) << error_text(read);
    auto after = rig.client->messages(id, last);
    ASSERT_TRUE(after) << error_text(after);
    EXPECT_EQ(after->messages.size(), 2u);
    EXPECT_EQ(after->unread, 0);

    auto log = rig.fake.log();
    ASSERT_EQ(log.size(), 6u);
    const std::string thread = "/api/v1/studio/albums/" + id + "/messages";
    EXPECT_EQ(log[1].target, thread);
    EXPECT_EQ(log[2].body, R"({"photoId":null,"text":"Cảm ơn  bạn"})");
    EXPECT_EQ(log[3].body, R"({"photoId":" p 1","text":"Ảnh này"})");
    EXPECT_EQ(log[4].target, thread + "/read");
    EXPECT_EQ(log[4].body, R"({"upTo":")" + last + R"("})");
    EXPECT_EQ(log[5].target, thread + "?after=" + last);
    for (const auto& entry : log)
        EXPECT_EQ(entry.rejected, "") << entry.target;
}

TEST(DorskMessages, AfterIsLeftOutWhenEmptyAndFormEncodedOtherwise) {
    ClientRig rig;
    for (int i = 0; i < 2; ++i)
        rig.fake.script("GET", "/studio/albums/a/messages", Answer::json(200, R"({"messages":[]})"));
    auto empty = rig.client->messages("a", "");
    ASSERT_TRUE(empty) << error_text(empty);
    EXPECT_EQ(*empty, MessageList{});
    (void)rig.client->messages("a", "m 1");
    auto log = rig.fake.log();
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[0].target, "/api/v1/studio/albums/a/messages");
    EXPECT_EQ(log[1].target, "/api/v1/studio/albums/a/messages?after=m+1");
}

TEST(DorskMessages, TextIsCountedInCharactersAfterTrimmingAndBeforeTheSession) {
    const CloudError refused = CloudError::InvalidData{"tin nhắn từ 1 đến 2.000 ký tự"};
    // Unpaired: a refused text never reaches the session.
    ClientRig unpaired(false);
    for (const std::string& text : {std::string(), std::string(" \n\t "), std::string("\u3000\u00a0"),
                                    repeat("ạ", 2001), repeat("a", 2001)}) {
        auto r = unpaired.client->post_message("a", text, std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), refused) << text.size();
    }
    EXPECT_TRUE(unpaired.fake.log().empty());

    ClientRig rig;
    const std::string id = made_album(rig);
    const std::string longest = repeat("ạ", 2000); // 6,000 bytes
    auto posted = rig.client->post_message(id, " " + longest + "\u3000", std::nullopt);
    ASSERT_TRUE(posted) << error_text(posted);
    EXPECT_EQ(posted->text, longest);
}

TEST(DorskMessages, PostingIsRepeatedOnlyAfterA429OrAnOrdinary503) {
    struct Case {
        Answer first;
        std::size_t requests;
        bool ok;
    };
    const std::vector<Case> cases{
        {Answer::error(502, "bad_gateway"), 1, false}, {Answer::cut(), 1, false},
        {Answer::error(503, "maintenance"), 1, false}, {Answer::error(503, "busy"), 2, true},
        {Answer::error(429, "slow_down"), 2, true},
    };
    // A fresh client each time: the post is its first request, so no kept connection exists for
    // libcurl to retry on by itself.
    const std::string stored = R"({"id":"m1","author":"studio","text":"Chào","at":1})";
    for (const auto& c : cases) {
        ClientRig rig;
        rig.fake.script("POST", "/studio/albums/a/messages", c.first);
        rig.fake.script("POST", "/studio/albums/a/messages", Answer::json(201, stored));
        auto r = rig.client->post_message("a", "Chào", std::nullopt);
        EXPECT_EQ(r.has_value(), c.ok) << c.first.status << " " << error_text(r);
        EXPECT_EQ(rig.fake.log().size(), c.requests) << c.first.status;
    }
    // Reading is the full form: a 502 is tried again.
    ClientRig rig;
    const std::string id = made_album(rig);
    rig.fake.script("GET", "/studio/albums/" + id + "/messages", Answer::error(502, "bad_gateway"));
    auto list = rig.client->messages(id, std::nullopt);
    ASSERT_TRUE(list) << error_text(list);
    EXPECT_EQ(rig.fake.log().size(), 3u);
}

TEST(DorskMessages, ReplyForms) {
    ClientRig rig;
    struct Case {
        std::string method, route;
        Answer answer;
        std::string error; // start of the display text; empty: success
    };
    const std::string thread = "/studio/albums/a/messages";
    const std::vector<Case> cases{
        {"POST", thread + "/read", Answer::json(204, ""), ""},
        {"POST", thread + "/read", Answer::json(200, "{}"), ""},
        {"POST", thread + "/read", Answer::json(200, "[1]"), ""},
        {"POST", thread + "/read", Answer::json(200, ""), std::string(kContract)},
        {"GET", thread, Answer::json(200, R"([[],true,2])"), ""},
        {"GET", thread, Answer::json(200, R"({"more":false})"), std::string(kContract)},
        {"GET", thread, Answer::json(200, R"({"messages":[],"unread":1.5})"), std::string(kContract)},
        {"GET", thread, Answer::json(204, ""), "dữ liệu không hợp lệ: máy chủ Dorsk trả phản hồi rỗng"},
        {"POST", thread, Answer::json(204, ""), "dữ liệu không hợp lệ: máy chủ Dorsk trả phản hồi rỗng"},
        {"POST", thread, Answer::json(201, R"({"id":"m1"})"), std::string(kContract)},
    };
    for (const auto& c : cases) {
        rig.fake.script(c.method, c.route, c.answer);
        std::string error;
        if (c.route.ends_with("/read")) {
            auto r = rig.client->mark_read("a", "");
            error = r ? "" : r.error().display_text();
        } else if (c.method == "GET") {
            auto r = rig.client->messages("a", std::nullopt);
            error = r ? "" : r.error().display_text();
        } else {
            auto r = rig.client->post_message("a", "x", std::nullopt);
            error = r ? "" : r.error().display_text();
        }
        if (c.error.empty())
            EXPECT_EQ(error, "") << c.method << " " << c.route << " " << c.answer.body;
        else
            EXPECT_TRUE(!error.empty() && error.starts_with(c.error)) << c.answer.body << ": " << error;
    }
    // An empty upTo still goes as the member.
    EXPECT_EQ(rig.fake.log()[0].body, R"({"upTo":""})");
}

} // namespace
} // namespace kesta::cloud::dorsk_test::messages
