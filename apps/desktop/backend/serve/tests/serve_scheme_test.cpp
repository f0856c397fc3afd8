// The URI schemes over serve mode: the scheme's own answer, Range included, with the label's gate.
#include "serve_test_support.hpp"

#include <gtest/gtest.h>

namespace app = kesta::app;
namespace json = kesta::json;
using namespace kesta::app::testing;

TEST(ServeScheme, ThumbAndMedia) {
    ServeWorld s;
    s.w.open();
    std::int64_t photo = s.w.item("a.jpg");
    std::int64_t clip = s.w.item("clip.mp4", "0123456789");
    auto c = s.client();
    const std::string key = s.w.ctx->key;

    auto thumb = c.Get(s.main_base() + fmt::format("scheme/thumb/{}?s=256&v=1&l={}", photo, key));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(thumb->status, 200);
    EXPECT_EQ(thumb->get_header_value("Content-Type"), "image/jpeg");
    EXPECT_EQ(thumb->body, "JPEG 256");
    EXPECT_EQ(thumb->get_header_value("Referrer-Policy"), "no-referrer");

    // The scheme answers the Range; the server must send that part as it is.
    auto part =
        c.Get(s.main_base() + fmt::format("scheme/media/{}?v=1&l={}", clip, key), {{"Range", "bytes=2-5"}});
    ASSERT_TRUE(part);
    EXPECT_EQ(part->status, 206);
    EXPECT_EQ(part->get_header_value("Content-Range"), "bytes 2-5/10");
    EXPECT_EQ(part->get_header_value("Accept-Ranges"), "bytes");
    EXPECT_EQ(part->body, "2345");
    auto tail =
        c.Get(s.main_base() + fmt::format("scheme/media/{}?v=1&l={}", clip, key), {{"Range", "bytes=-3"}});
    EXPECT_EQ(tail->status, 206);
    EXPECT_EQ(tail->get_header_value("Content-Range"), "bytes 7-9/10");
    EXPECT_EQ(tail->body, "789");

    // Ranges the HTTP library cannot read reach the scheme's own rule: the whole file.
    for (const char* range : kUnreadableRanges) {
        SCOPED_TRACE(range);
        auto whole =
            c.Get(s.main_base() + fmt::format("scheme/media/{}?v=1&l={}", clip, key), {{"Range", range}});
        ASSERT_TRUE(whole);
        EXPECT_EQ(whole->status, 200);
        EXPECT_EQ(whole->body, "0123456789");
        EXPECT_EQ(whole->get_header_value("Referrer-Policy"), "no-referrer");
    }
    auto beyond =
        c.Get(s.main_base() + fmt::format("scheme/media/{}?v=1&l={}", clip, key), {{"Range", "bytes=20-"}});
    EXPECT_EQ(beyond->status, 416);

    auto head = c.Head(s.main_base() + fmt::format("scheme/media/{}?v=1&l={}", clip, key));
    ASSERT_TRUE(head);
    EXPECT_EQ(head->status, 200);
    EXPECT_EQ(head->get_header_value("Content-Length"), "10");
    EXPECT_TRUE(head->body.empty());

    // A library key that is not the open one, an unknown scheme, a method that reads nothing.
    EXPECT_EQ(c.Get(s.main_base() + fmt::format("scheme/thumb/{}?s=256&v=1&l=other", photo))->status, 409);
    EXPECT_EQ(c.Get(s.main_base() + "scheme/file/etc/passwd")->status, 404);
    EXPECT_EQ(c.Post(s.main_base() + fmt::format("scheme/thumb/{}", photo), "", "text/plain")->status, 405);
}

TEST(ServeScheme, LabelGate) {
    ServeWorld s;
    s.w.open();
    std::int64_t photo = s.w.item("a.jpg");
    auto c = s.client();
    // A pin window's page may not load library pictures; an item window's may.
    auto pin = c.Get(s.base(s.open_label("pin-1")) +
                     fmt::format("scheme/thumb/{}?s=256&v=1&l={}", photo, s.w.ctx->key));
    EXPECT_EQ(pin->status, 403);
    auto item = c.Get(s.base(s.open_label("item-4")) +
                      fmt::format("scheme/preview/{}?s=8192&v=0&l={}", photo, s.w.ctx->key));
    EXPECT_EQ(item->status, 200);
}
