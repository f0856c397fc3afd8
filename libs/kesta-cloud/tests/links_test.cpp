/*
 * Runs tables of addresses, links and upload tickets through the checking functions and compares
 * each outcome with the exact value or refusal expected. The Vietnamese refusal texts are compared
 * word for word, so a changed message fails here just as a changed rule does. Rows carry the
 * offending input into the failure message, because a table loop would not otherwise show which
 * one broke. The tests share only constants and one helper, so they can run in any order.
 */
#include "kesta/cloud/links.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace {

using namespace kesta::cloud;

constexpr const char* kBadAddress = "địa chỉ máy chủ không hợp lệ";
// Not only for plain http: the same text answers user info, a query and a fragment, even on an
// https address.
constexpr const char* kNotHttps =
    "địa chỉ máy chủ phải là https://…, hoặc http://127.0.0.1 / http://localhost khi chạy thử";

// Folds both outcomes into one string, so a row needs a single expected value. The prefixes keep
// them apart: a kept address starts with "accepted: ", and an error of another kind cannot pass
// for an InvalidData text.
std::string invalid_text(const kesta::Result<std::string, CloudError>& r) {
    if (r)
        return "accepted: " + *r;
    const auto* e = r.error().get<CloudError::InvalidData>();
    return e ? e->text : "another kind: " + r.error().display_text();
}

TEST(ServerUrl, TypedAddressesAreCheckedAndKeptAsTyped) {
    struct Case {
        const char* typed;
        std::string expected; // the kept text, or the refusal
    };
    const Case cases[] = {
        {"  https://Studio.Example:8443/dorsk//  ", "accepted: https://Studio.Example:8443/dorsk"},
        {"https://studio.example", "accepted: https://studio.example"},
        {"http://127.0.0.1:8080/", "accepted: http://127.0.0.1:8080"},
        {"http://LOCALHOST:3000", "accepted: http://LOCALHOST:3000"},
        {"http://192.168.1.20", kNotHttps},
        {"https://192.168.1.20", "accepted: https://192.168.1.20"},
        {"http://127.0.0.2", kNotHttps},
        {"ftp://studio.example", kNotHttps},
        {"https://user@studio.example", kNotHttps},
        {"https://:pw@studio.example", kNotHttps},
        {"https://studio.example?", kNotHttps},
        {"https://studio.example/?a=1", kNotHttps},
        {"https://studio.example#", kNotHttps},
        {"not a url", kBadAddress},
        {"https://", kBadAddress},
        {"", kBadAddress},
    };
    for (const auto& c : cases)
        EXPECT_EQ(invalid_text(normalize_server_url(c.typed)), c.expected) << c.typed;
}

// Stricter than the typed server address: capitals in the scheme or label are refused, and so is a
// second end slash, while one slash and outer spaces are dropped. The domain has to match from a
// dot to the very end, so "a.xdorsk.test" and "a.dorsk.test.evil.example" both fail.
TEST(StudioOrigin, OnlyOneLabelOnTheStudioDomain) {
    // 63 characters is the DNS limit for one label. The row that puts another "a" in front makes
    // 64 and is refused.
    const std::string label63(63, 'a');
    struct Case {
        std::string text;
        std::optional<std::string> origin;
    };
    const Case cases[] = {
        {"https://studio-b.dorsk.test/", "https://studio-b.dorsk.test"},
        {" https://a1.dorsk.test ", "https://a1.dorsk.test"},
        {"https://" + label63 + ".dorsk.test", "https://" + label63 + ".dorsk.test"},
        {"https://studio-b.dorsk.test//", std::nullopt},
        {"https://Studio.dorsk.test", std::nullopt},
        {"https://-a.dorsk.test", std::nullopt},
        {"https://a-.dorsk.test", std::nullopt},
        {"https://a" + label63 + ".dorsk.test", std::nullopt},
        {"https://.dorsk.test", std::nullopt},
        {"https://dorsk.test", std::nullopt},
        {"http://a.dorsk.test", std::nullopt},
        {"HTTPS://a.dorsk.test", std::nullopt},
        {"https://a.b.dorsk.test", std::nullopt},
        {"https://x.evil.example/", std::nullopt},
        {"https://a.dorsk.test.evil.example", std::nullopt},
        {"https://a.xdorsk.test", std::nullopt},
        {"https://a.dorsk.test:444", std::nullopt},
        {"https://a.dorsk.test/path", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(studio_origin(c.text, "dorsk.test"), c.origin) << c.text;
}

TEST(ClientLink, SlugsAreTwentyTwoUrlSafeCharacters) {
    // 10 + 2 + 7 + 3 = 22 characters; the next two lines are one short and one over.
    EXPECT_TRUE(is_slug("abcdefghij-_ABCDEFG123"));
    EXPECT_FALSE(is_slug("abcdefghij-_ABCDEFG12"));
    EXPECT_FALSE(is_slug("abcdefghij-_ABCDEFG1234"));
    EXPECT_FALSE(is_slug("abcdefghij-_ABCDEFG12."));
    // The length is right here, but "+" belongs to plain base64; the URL form has "-" and "_" in
    // place of "+" and "/".
    EXPECT_FALSE(is_slug("abcdefghij-_ABCDEFG12+"));
    // In UTF-8 the "é" takes two bytes, so this is 22 characters but 23 bytes, and it must fail
    // whichever is counted.
    EXPECT_FALSE(is_slug("abcdefghij-_ABCDEFG12é"));
}

TEST(ClientLink, LinksMustLieUnderThePairedServer) {
    const std::string slug = "AbCdEfGhIjKlMnOpQrSt_-";
    struct Case {
        const char* server;
        std::string link;
        std::optional<std::string> result; // none: refused
    };
    const Case cases[] = {
        {"https://s.example", "https://s.example/g/" + slug, "https://s.example/g/" + slug},
        {"https://s.example", "HTTPS://S.EXAMPLE:443/g/" + slug, "https://s.example/g/" + slug},
        {"https://s.example/studio/", "https://s.example/studio/g/" + slug,
         "https://s.example/studio/g/" + slug},
        {"https://s.example/studio", "https://s.example/g/" + slug, std::nullopt},
        {"https://s.example", "https://s.example:8443/g/" + slug, std::nullopt},
        {"https://s.example", "http://s.example/g/" + slug, std::nullopt},
        {"https://s.example", "https://other.example/g/" + slug, std::nullopt},
        {"https://s.example", "https://s.example/g/" + slug + "?x", std::nullopt},
        {"https://s.example", "https://s.example/g/" + slug + "#x", std::nullopt},
        {"https://s.example", "https://u@s.example/g/" + slug, std::nullopt},
        {"https://s.example", "https://s.example/g/" + slug + "/", std::nullopt},
        {"https://s.example", "https://s.example/g/" + slug + "/x", std::nullopt},
        {"https://s.example", "https://s.example/g/short", std::nullopt},
        {"https://s.example", "https://s.example/g/", std::nullopt},
        {"https://s.example", "not a link", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = check_client_link(c.server, c.link);
        if (c.result) {
            // A refusal turns into the word "refused", which shows up as a plain mismatch and lets
            // the remaining rows run.
            EXPECT_EQ(r.value_or("refused"), *c.result) << c.link;
        } else {
            // Has to stop the test here, since the next check reads the error and an accepted link
            // has none.
            ASSERT_FALSE(r) << c.link;
            EXPECT_EQ(r.error(),
                      CloudError(CloudError::ForeignAddress{"link khách không thuộc máy chủ đã ghép đôi"}));
        }
    }
    // The optional third argument is the slug the link must carry. The second call differs from
    // the link in its first letter only, and that is enough to refuse it.
    EXPECT_TRUE(check_client_link("https://s.example", "https://s.example/g/" + slug, slug));
    EXPECT_FALSE(
        check_client_link("https://s.example", "https://s.example/g/" + slug, "BbCdEfGhIjKlMnOpQrSt_-"));
}

// The rest is what follows the server's path plus "/api/", with extra slashes at the end of the
// server address ignored. The caller supplies the refusal text, here "no", and gets it back even
// when the server address itself is unusable.
TEST(ClientLink, UnderServerAnswersTheRest) {
    auto r = check_under_server("https://s.example/base//", "https://s.example/base/api/x", "no", "/api/");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->rest, "x");
    EXPECT_EQ(r->url.href(), "https://s.example/base/api/x");
    EXPECT_EQ(check_under_server("bad", "https://s.example/api/x", "no", "/api/").error(),
              CloudError(CloudError::ForeignAddress{"no"}));
}

// Method and header names match in any case, but the content type is returned as it was sent:
// "IMAGE/JPEG" stays in capitals. One header outside the list refuses the ticket even beside a
// good one. The address needs exactly one segment after uploads/, so an empty one and "a/b" both
// fail.
TEST(UploadTicket, MethodAddressAndHeadersAreChecked) {
    const char* server = "https://s.example";
    const std::string url = "https://s.example/api/v1/studio/uploads/tk_123";
    using Headers = std::map<std::string, std::string>;
    const std::string wrong_method = "vé tải lên dùng phương thức lạ";
    const std::string foreign = "vé tải lên không thuộc máy chủ đã ghép đôi";
    const std::string bad_header = "vé tải lên có header ngoài danh sách cho phép";
    struct Case {
        const char* method;
        std::string url;
        Headers headers;
        // Accepted rows spell out the optional because a bare string would select the second
        // alternative and read as a refusal. An empty optional means accepted without a content
        // type.
        std::variant<std::optional<std::string>, std::string> expected; // content type, or refusal
    };
    const Case cases[] = {
        {"PUT", url, {}, std::optional<std::string>()},
        {"put", url, {}, std::optional<std::string>()},
        {"PUT", url, {{"content-type", "IMAGE/JPEG"}}, std::optional<std::string>("IMAGE/JPEG")},
        {"PUT", url, {{"Content-Type", "image/avif"}}, std::optional<std::string>("image/avif")},
        {"POST", url, {}, wrong_method},
        {"PUT", url, {{"Content-Type", "image/png"}}, bad_header},
        {"PUT", url, {{"Content-Length", "3"}, {"Content-Type", "image/jpeg"}}, bad_header},
        {"PUT", url, {{"X-Other", "1"}}, bad_header},
        {"PUT", "https://s.example/api/v1/studio/uploads/", {}, foreign},
        {"PUT", "https://s.example/api/v1/studio/uploads/a/b", {}, foreign},
        {"PUT", "https://evil.example/api/v1/studio/uploads/tk", {}, foreign},
        {"PUT", url + "?sig=1", {}, foreign},
        {"PUT", "https://s.example/api/v1/other/tk", {}, foreign},
    };
    for (const auto& c : cases) {
        auto r = check_ticket(server, c.method, c.url, c.headers);
        if (const auto* type = std::get_if<std::optional<std::string>>(&c.expected)) {
            // The streamed text is evaluated only when the assertion fails, so the error is not
            // touched for an accepted ticket.
            ASSERT_TRUE(r) << c.method << " " << c.url << ": " << r.error().display_text();
            EXPECT_EQ(*r, *type);
        } else {
            ASSERT_FALSE(r) << c.method << " " << c.url;
            // A wrong method or header is a ForeignAddress as well; only the text tells the causes
            // apart.
            EXPECT_EQ(r.error(), CloudError(CloudError::ForeignAddress{std::get<std::string>(c.expected)}));
        }
    }
}

TEST(Sha256Hex, KnownDigests) {
    // A default string_view has a null data pointer as well as length zero, which the literal ""
    // would not exercise.
    EXPECT_EQ(sha256_hex(std::string_view()),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

} // namespace
