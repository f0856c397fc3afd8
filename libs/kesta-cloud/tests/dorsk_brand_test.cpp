// The studio's brand, logo and package catalogue against the loopback fake.
#include "dorsk_client_support.hpp"

namespace kesta::cloud::dorsk_test::brand {
namespace {

using fakes::Answer;

// The start shared by all replies that break the expected form. It ends at the opening parenthesis
// because the detail after it differs from case to case.
constexpr std::string_view kContract = "dữ liệu không hợp lệ: phản hồi máy chủ Dorsk không đúng hợp đồng (";

// Builds image bytes that are real only at the start: head is written over a filler and cut off at
// size. This is enough because the client tells the type from the leading bytes. A head given as a
// plain literal ends at its first zero byte, so none of the heads here contains one.
std::vector<std::uint8_t> picture(std::string_view head, std::size_t size) {
    std::vector<std::uint8_t> bytes(size, 0x5a);
    for (std::size_t i = 0; i < head.size() && i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(head[i]);
    return bytes;
}

// The eight-byte signature that opens every PNG file.
const std::string_view kPng("\x89PNG\r\n\x1a\n", 8);

std::vector<std::uint8_t> png(std::size_t size = 64) {
    return picture(kPng, size);
}

// The defaults make a tier that passes every check, so a failing case below only has to spell out
// the value it breaks.
PackageTier tier(std::string id, std::string name = "Gói", std::int64_t price = 1000,
                 std::int64_t count = 10) {
    return PackageTier{std::move(id), std::move(name), price, count};
}

TEST(DorskBrand, TheLogoGoesAsItsBytesWithTheDetectedType) {
    ClientRig rig;
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string type;
    };
    // The first case is the largest logo accepted, 256 * 1024 = 262,144 bytes. The other two hold
    // nothing but the bytes needed to tell their type: three for JPEG, and for WebP the twelve
    // that run from RIFF over four length bytes to the WEBP mark.
    const std::vector<Case> cases{
        {png(262'144), "image/png"},
        {picture("\xff\xd8\xff", 3), "image/jpeg"},
        {picture("RIFF\x01\x02\x03\x04WEBP", 12), "image/webp"},
    };
    for (const auto& c : cases) {
        auto brand = rig.client->set_logo(c.bytes);
        ASSERT_TRUE(brand) << c.type << " " << error_text(brand);
        ASSERT_TRUE(brand->logo_url);
        EXPECT_TRUE(brand->logo_url->starts_with(rig.fake.base() + "/assets/logo/")) << *brand->logo_url;
        // Takes a copy of the last logged request, so the checks don't depend on how long the list
        // returned by log() lives.
        const auto sent = rig.fake.log().back();
        EXPECT_EQ(sent.method, "PUT");
        EXPECT_EQ(sent.path, "/api/v1/studio/brand/logo");
        EXPECT_EQ(sent.header("Content-Type"), c.type);
        EXPECT_EQ(sent.header("Accept"), "application/json");
        EXPECT_EQ(sent.header("Authorization"), "Bearer dkd_");
        EXPECT_EQ(sent.body, std::string(c.bytes.begin(), c.bytes.end()));
    }
    auto removed = rig.client->brand_request("DELETE", "/studio/brand/logo", std::nullopt);
    ASSERT_TRUE(removed) << error_text(removed);
    EXPECT_EQ(removed->logo_url, std::nullopt);
}

// The client has no pairing, yet each bad logo is refused for its own fault and not as "not
// paired", which proves the order of the checks. The last line turns this round: a good logo gets
// past them and then meets the missing pairing.
TEST(DorskBrand, LogoChecksComeBeforeTheSession) {
    ClientRig unpaired(false);
    struct Case {
        std::vector<std::uint8_t> bytes;
        std::string text;
    };
    // Each case breaks one rule. The oversized file has a valid PNG start and is one byte over the
    // limit; the JPEG start is one byte short; the last has the RIFF frame of a WebP but ends its
    // mark in X.
    const std::vector<Case> cases{
        {{}, "chưa chọn ảnh logo"},
        {png(262'145), "logo tối đa 256 KB"},
        {picture("GIF89a", 100), "logo chỉ nhận PNG, JPEG hoặc WebP"},
        {picture("\xff\xd8", 2), "logo chỉ nhận PNG, JPEG hoặc WebP"},
        {picture("RIFF\x01\x02\x03\x04WEBX", 40), "logo chỉ nhận PNG, JPEG hoặc WebP"},
    };
    for (const auto& c : cases) {
        auto r = unpaired.client->set_logo(c.bytes);
        ASSERT_FALSE(r) << c.text;
        EXPECT_EQ(r.error(), CloudError(CloudError::InvalidData{c.text}));
    }
    EXPECT_TRUE(unpaired.fake.log().empty());
    EXPECT_EQ(unpaired.client->set_logo(png()).error(), CloudError(CloudError::NotPaired{}));
}

// An upload replaces the one logo, so sending it twice ends the same as sending it once. Here even
// a maintenance 503 is repeated, unlike in the album and brand calls, while a 415 is final.
TEST(DorskBrand, TheLogoUploadRepeatsEveryServerErrorAndTakesNoEmptyReply) {
    struct Case {
        Answer first;
        std::size_t requests;
        std::string error; // start of the display text; empty: success
    };
    const std::vector<Case> cases{
        {Answer::error(503, "maintenance", "bảo trì"), 2, ""},
        {Answer::error(500, "internal"), 2, ""},
        {Answer::cut(), 2, ""},
        {Answer::error(429, "slow_down"), 2, ""},
        {Answer::error(415, "bad_type", "không nhận"), 1, "máy chủ Zelvik Dorsk báo lỗi 415: không nhận"},
        {Answer::json(204, ""), 1, std::string(kContract)},
        {Answer::json(200, ""), 1, std::string(kContract)},
    };
    for (const auto& c : cases) {
        ClientRig rig;
        rig.fake.script("PUT", "/studio/brand/logo", c.first);
        auto r = rig.client->set_logo(png());
        EXPECT_EQ(rig.fake.log().size(), c.requests) << c.first.status;
        if (c.error.empty())
            EXPECT_TRUE(r) << c.first.status << " " << error_text(r);
        else
            EXPECT_TRUE(!r && error_text(r).starts_with(c.error)) << error_text(r);
    }
}

TEST(DorskBrand, AMoveDuringTheLogoUploadIsReturnedAndNotFollowed) {
    ClientRig rig;
    // The address is given with a trailing slash and is expected back without one.
    rig.fake.move_to("https://studio-b.dorsk.test/");
    auto r = rig.client->set_logo(png());
    ASSERT_FALSE(r);
    const auto* moved = r.error().get<CloudError::ServerMoved>();
    ASSERT_NE(moved, nullptr) << error_text(r);
    EXPECT_EQ(moved->new_url, "https://studio-b.dorsk.test");
    EXPECT_EQ(rig.fake.log().size(), 1u);
    // The move is only handed back in the error: the stored address, the client's paired server
    // and the pending-move slot all stay as they were, so acting on it is up to the caller.
    EXPECT_EQ(rig.stored_member("serverUrl"), rig.fake.base());
    EXPECT_EQ(rig.client->paired_server(), rig.fake.base());
    EXPECT_EQ(rig.client->take_moved(), std::nullopt);
}

// Reading the brand follows the stricter rule: maintenance stops after one request, while a 502 is
// repeated. That makes one request for the first read and two for the second, three in all.
TEST(DorskBrand, BrandReadsUseTheFullForm) {
    ClientRig rig;
    rig.fake.script("GET", "/studio/brand", Answer::error(503, "maintenance", "bảo trì"));
    auto stopped = rig.client->brand_request("GET", "/studio/brand", std::nullopt);
    ASSERT_FALSE(stopped);
    EXPECT_EQ(stopped.error(), CloudError(CloudError::Service{"maintenance", "bảo trì", 503}));
    EXPECT_EQ(rig.fake.log().size(), 1u);

    rig.fake.script("GET", "/studio/brand", Answer::error(502, "bad_gateway"));
    auto read = rig.client->brand_request("GET", "/studio/brand", std::nullopt);
    ASSERT_TRUE(read) << error_text(read);
    EXPECT_EQ(*read, Brand{});
    EXPECT_EQ(rig.fake.log().size(), 3u);
}

TEST(DorskBrand, BrandAndCatalogueReplyForms) {
    ClientRig rig;
    struct Case {
        std::string route, body;
        std::string error; // start of the display text; empty: success
    };
    // Both replies may be objects or arrays in a fixed order, and members that are left out are
    // accepted. A member given twice is refused, not settled by taking the first or last. A price
    // must be an integer: neither 1.5 nor the string "5" passes.
    const std::vector<Case> cases{
        {"/studio/brand", R"({"theme":"dark","accent":"#fff"})", ""},
        {"/studio/brand", R"(["#fff"])", ""},
        {"/studio/brand", R"({"accent":"#fff","accent":"#000"})", std::string(kContract)},
        {"/studio/packages", "{}", ""},
        {"/studio/packages", R"([[{"id":"p1","name":"A","price":1,"includedCount":2}],5])", ""},
        {"/studio/packages", R"({"extraPrice":1.5})", std::string(kContract)},
        {"/studio/packages", R"({"extraPrice":"5"})", std::string(kContract)},
    };
    for (const auto& c : cases) {
        rig.fake.script("GET", c.route, Answer::json(200, c.body));
        // The two calls return different types, so each outcome is reduced to its error text,
        // empty on success, and one check serves both routes.
        std::string error;
        if (c.route == "/studio/brand") {
            auto r = rig.client->brand_request("GET", c.route, std::nullopt);
            error = r ? "" : r.error().display_text();
            if (r) {
                EXPECT_EQ(r->accent, "#fff") << c.body;
            }
        } else {
            auto r = rig.client->packages_request("GET", std::nullopt);
            error = r ? "" : r.error().display_text();
        }
        if (c.error.empty())
            EXPECT_EQ(error, "") << c.body;
        else
            EXPECT_TRUE(error.starts_with(c.error)) << c.body << ": " << error;
    }
    for (const char* route : {"/studio/brand", "/studio/packages"})
        rig.fake.script("GET", route, Answer::json(204, ""));
    const CloudError empty =
        CloudError::InvalidData{"máy chủ Dorsk trả phản hồi rỗng", CloudError::InvalidData::About::Reply};
    EXPECT_EQ(rig.client->brand_request("GET", "/studio/brand", std::nullopt).error(), empty);
    EXPECT_EQ(rig.client->packages_request("GET", std::nullopt).error(), empty);
}

TEST(DorskBrand, SetBrandSendsOnlyWhatThePatchChanges) {
    BrandPatch nothing;
    BrandPatch wedding;
    // The welcome texts are replaced as a group: setting one of the three sends the other two as
    // null. The body lists the names alphabetically, so "wedding" comes last although it is the
    // first value given here.
    wedding.welcome_defaults =
        std::optional<WelcomeDefaults>(WelcomeDefaults{"Chúc mừng", std::nullopt, std::nullopt});
    BrandPatch cleared;
    cleared.welcome_defaults = std::optional<WelcomeDefaults>();
    BrandPatch contacts;
    contacts.accent = std::optional<std::string>();
    contacts.zalo = std::optional<std::string>("0901");
    struct Case {
        BrandPatch patch;
        std::string body;
    };
    const std::vector<Case> cases{
        {nothing, "{}"},
        {wedding, R"({"welcomeDefaults":{"fashion":null,"other":null,"wedding":"Chúc mừng"}})"},
        {cleared, R"({"welcomeDefaults":null})"},
        {contacts, R"({"accent":null,"zalo":"0901"})"},
    };
    // One rig serves all cases, so the patches build on each other: the second stores welcome
    // texts and the third clears them. The read after the loop relies on this order to show that a
    // null really removed a stored value.
    ClientRig rig;
    for (const auto& c : cases) {
        auto r = rig.client->set_brand(c.patch);
        ASSERT_TRUE(r) << c.body << " " << error_text(r);
        const auto sent = rig.fake.log().back();
        EXPECT_EQ(sent.method, "PUT");
        EXPECT_EQ(sent.path, "/api/v1/studio/brand");
        EXPECT_EQ(sent.body, c.body);
        EXPECT_EQ(sent.rejected, "");
    }
    auto now = rig.client->brand_request("GET", "/studio/brand", std::nullopt);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->zalo, "0901");
    EXPECT_EQ(now->welcome_defaults, std::nullopt);
}

TEST(DorskBrand, TheCatalogueIsCheckedThenSentAsWritten) {
    ClientRig rig;
    // Prices above the 32-bit range must survive the round trip, and 1,000,000,000 is the highest
    // extra price accepted. The spaces around the name and the order p2 before p1 are kept, both
    // in the body sent and in what is read back.
    PackageCatalog catalog{{tier("p2", " Cơ bản ", 10'000'000'000, 5000), tier("p1")}, 1'000'000'000};
    auto saved = rig.client->set_packages(catalog);
    ASSERT_TRUE(saved) << error_text(saved);
    EXPECT_EQ(*saved, catalog);
    EXPECT_EQ(rig.fake.log().back().body,
              R"({"extraPrice":1000000000,"tiers":[{"id":"p2","includedCount":5000,"name":" Cơ bản ",)"
              R"("price":10000000000},{"id":"p1","includedCount":10,"name":"Gói","price":1000}]})");
    auto read = rig.client->packages_request("GET", std::nullopt);
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, catalog);

    // The ninth id, p9, also breaks the rule for ids, yet the expected text is the one about the
    // count, so the number of tiers is checked first.
    std::vector<PackageTier> nine;
    for (int i = 1; i <= 9; ++i)
        nine.push_back(tier("p" + std::to_string(i)));
    struct Case {
        PackageCatalog catalog;
        std::string text;
    };
    // A name of blanks counts as empty even though blanks around a real name are sent unchanged. A
    // catalogue without tiers is no fault in itself, so the last two cases fail on the extra price
    // alone: one above the limit and one below zero.
    const std::vector<Case> cases{
        {{nine, 0}, "dữ liệu không hợp lệ: tối đa 8 gói"},
        {{{tier("p1"), tier("p1")}, 0}, "dữ liệu không hợp lệ: mã gói phải là p1…p8 và không trùng"},
        {{{tier("p1", "   ")}, 0}, "dữ liệu không hợp lệ: tên gói 1–40 ký tự"},
        {{{tier("p1", "A", -1)}, 0}, "dữ liệu không hợp lệ: giá hoặc số ảnh của gói không hợp lệ"},
        {{{}, 1'000'000'001}, "dữ liệu không hợp lệ: giá ảnh dư không hợp lệ"},
        {{{}, -1}, "dữ liệu không hợp lệ: giá ảnh dư không hợp lệ"},
    };
    // The log already holds the save and the read from above, so the refused catalogues are
    // measured against this count: it may not grow, because the checks run before anything is
    // sent.
    const std::size_t before = rig.fake.log().size();
    for (const auto& c : cases) {
        auto r = rig.client->set_packages(c.catalog);
        EXPECT_EQ(error_text(r), c.text);
    }
    EXPECT_EQ(rig.fake.log().size(), before);
}

} // namespace
} // namespace kesta::cloud::dorsk_test::brand
