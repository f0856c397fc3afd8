/*
 * Checks how an HTTP status and a reply body become a CloudError. Each table row goes through
 * error_from_reply with the domain dorsk.test, and the whole error is compared, so code, message
 * and status must all match. Replies that can't be read still give a usable error: the code is
 * left empty and the message falls back to "HTTP" and the status.
 */
#include "kesta/cloud/error_reply.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using kesta::cloud::CloudError;
using kesta::cloud::error_from_reply;

// Expected when the reply names an acceptable new address; the text below is for a 410 move whose
// address is missing or refused.
const std::string kMoved =
    "Máy chủ Zelvik Dorsk đã chuyển sang địa chỉ mới. Cập nhật app Zelvik Ateln nếu thao tác vẫn lỗi.";
const std::string kMovedBad =
    "Máy chủ Zelvik Dorsk đã chuyển nhưng địa chỉ mới không hợp lệ. Hãy cập nhật app Zelvik Ateln.";

// The new address must be an https origin under the given domain, and its trailing slash is
// dropped. The domain has to end the host name: a.dorsk.test.evil.example contains dorsk.test but
// is refused. A missing address or a number in its place still counts as a move, only without an
// address.
TEST(ErrorReply, ServerMovedTakesOnlyAStudioOrigin) {
    struct Case {
        std::uint16_t status;
        const char* body;
        CloudError expected;
    };
    const Case cases[] = {
        {410, R"({"error":{"code":"server_moved","newBaseUrl":"https://studio-b.dorsk.test/"}})",
         CloudError::ServerMoved{kMoved, "https://studio-b.dorsk.test"}},
        {410, R"({"error":{"code":"server_moved","newBaseUrl":"https://x.evil.example/"}})",
         CloudError::ServerMoved{kMovedBad, std::nullopt}},
        {410, R"({"error":{"code":"server_moved"}})", CloudError::ServerMoved{kMovedBad, std::nullopt}},
        {410, R"({"error":{"code":"server_moved","newBaseUrl":7}})",
         CloudError::ServerMoved{kMovedBad, std::nullopt}},
        {410, R"({"error":{"code":"server_moved","newBaseUrl":"https://a.dorsk.test.evil.example"}})",
         CloudError::ServerMoved{kMovedBad, std::nullopt}},
        // Only 410 announces a move.
        {409, R"({"error":{"code":"server_moved","newBaseUrl":"https://b.dorsk.test"}})",
         CloudError::Service{"server_moved", "HTTP 409", 409}},
        {410, R"({"error":{"code":"gone","message":"đã xoá"}})", CloudError::Service{"gone", "đã xoá", 410}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_from_reply(c.status, c.body, "dorsk.test"), c.expected) << c.body;
}

// A field of the wrong type is treated as absent: code 12 becomes an empty code and a message
// array becomes "HTTP 400". The scope "studio" turns quota_albums and quota_bytes into
// quota_studio, but leaves other codes such as quota_other alone.
TEST(ErrorReply, EnvelopeIsReadLeniently) {
    struct Case {
        std::uint16_t status;
        const char* body;
        CloudError expected;
    };
    const Case cases[] = {
        {403, R"({"error":{"code":"quota_albums","message":"m","details":{"scope":"studio"}}})",
         CloudError::Service{"quota_studio", "m", 403}},
        {403, R"({"error":{"code":"quota_bytes","message":"m","details":{"scope":"studio"}}})",
         CloudError::Service{"quota_studio", "m", 403}},
        {403, R"({"error":{"code":"quota_albums","message":"m","details":{"scope":"album"}}})",
         CloudError::Service{"quota_albums", "m", 403}},
        {403, R"({"error":{"code":"quota_other","details":{"scope":"studio"}}})",
         CloudError::Service{"quota_other", "HTTP 403", 403}},
        {503, R"({"error":{"code":"maintenance","message":"bảo trì"}})",
         CloudError::Service{"maintenance", "bảo trì", 503}},
        {502, "<html>Bad gateway</html>", CloudError::Service{"", "HTTP 502", 502}},
        {500, "", CloudError::Service{"", "HTTP 500", 500}},
        {500, "[1,2]", CloudError::Service{"", "HTTP 500", 500}},
        {500, R"({"error":"boom"})", CloudError::Service{"", "HTTP 500", 500}},
        {400, R"({"error":{"code":12,"message":["x"]}})", CloudError::Service{"", "HTTP 400", 400}},
        {400, R"({"error":{"code":"bad","message":"a","details":"studio"}})",
         CloudError::Service{"bad", "a", 400}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_from_reply(c.status, c.body, "dorsk.test"), c.expected) << c.body;
}

// The limit counts characters, not bytes. The 301 letters take 903 bytes and the first 900 are
// kept; cutting at 300 bytes would leave only 100 letters.
TEST(ErrorReply, MessageIsCutAtThreeHundredScalarValues) {
    std::string long_message;
    for (int i = 0; i < 301; ++i)
        long_message += "ệ"; // three bytes each
    const auto e = error_from_reply(400, R"({"error":{"message":")" + long_message + "\"}}", "dorsk.test");
    const auto* service = e.get<CloudError::Service>();
    ASSERT_NE(service, nullptr);
    EXPECT_EQ(service->message, long_message.substr(0, 300 * 3));
    // Exactly 300 characters is the longest message that passes through unchanged.
    const std::string exact(300, 'a');
    EXPECT_EQ(error_from_reply(400, R"({"error":{"message":")" + exact + "\"}}", "dorsk.test")
                  .get<CloudError::Service>()
                  ->message,
              exact);
}

} // namespace
