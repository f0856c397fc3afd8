/*
 * Checks how JSON answers about albums, brands, packages and devices become typed records, and how
 * typed settings become request bodies. Text goes through read_reply and already parsed values
 * through read_value; on the way out, write_body sorts the keys alphabetically while to_json keeps
 * the declaration order. Many tests are tables in which one string holds either the expected
 * result or the start of the failure message. The later tests cover the rules for package tiers
 * and logo bytes, where the first broken rule decides the message. Tests share no state: the
 * helpers build fresh input on each call.
 */
#include "kesta/cloud/dorsk_records.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace kesta::cloud;

// An album with its 14 required keys and nothing else; `extra` goes in before the closing brace.
std::string album(std::string_view extra = "") {
    // `extra` has to bring its own leading comma, since the last raw piece ends right after
    // updatedAt: `,"printLimit":0` adds one more key. Naming a required key again in `extra` puts
    // it in the text twice, which is how the table below gets its duplicate failures.
    std::string s =
        R"({"id":"a1","slug":"lan-minh","url":"https://s.example/g/lan-minh","title":"Lan & Minh",)"
        R"("status":"draft","hasAccessCode":false,"selectionRule":{"kind":"none"},)"
        R"("package":{"extraPrice":20000,"currency":"VND"},)"
        R"("permissions":{"rating":true,"tags":[],"regions":false,"photoNotes":true,)"
        R"("generalNote":true,"download":"off"},"theme":"gray","watermarked":true,)"
        R"("showFileNames":false,"createdAt":-1,"updatedAt":1700000000000)";
    s += extra;
    s += "}";
    return s;
}

// Folds success and failure into one string, "read" or the message, so a single table can mix
// accepted and refused texts. The record itself is dropped; tests that need its fields call
// read_reply directly.
template <class T>
std::string outcome(std::string_view text) {
    auto r = read_reply<T>(text);
    return r ? std::string("read") : r.error().message;
}

TEST(DorskRecords, AlbumWithOnlyRequiredKeysTakesItsDefaults) {
    auto r = read_reply<Album>(album());
    ASSERT_TRUE(r) << r.error().message;
    EXPECT_EQ(r->id, "a1");
    // The -1 from album() comes back unchanged: reading puts no lower bound of 0 on createdAt.
    EXPECT_EQ(r->created_at, -1);
    EXPECT_EQ(r->access_version, 0);
    // No limit in the answer is an unknown one: 0 would say the client may print nothing.
    EXPECT_EQ(r->print_limit, std::nullopt);
    // An explicit 0 has to stay apart from the absent key checked above, so the field must remain
    // an optional and not a plain integer with a default.
    EXPECT_EQ(read_reply<Album>(album(R"(,"printLimit":0)"))->print_limit, 0);
    EXPECT_EQ(r->kind, "wedding");
    EXPECT_FALSE(r->expires_at || r->cover_photo_id || r->event_date || r->welcome || r->published_at);
    // A left-out counts or activity equals the value-initialised record, so callers need no
    // separate test for its absence.
    EXPECT_EQ(r->counts, AlbumCounts{});
    EXPECT_EQ(r->activity, AlbumActivity{});
    EXPECT_TRUE(r->package.tiers.empty());
    EXPECT_FALSE(r->package.tier_id);
    EXPECT_EQ(wedding(), "wedding");
    EXPECT_EQ(phase_select(), "select");
}

TEST(DorskRecords, AlbumReplyTable) {
    // `expected` is the start of the outcome, not all of it: messages from text end in a line and
    // column, which only the first three rows spell out.
    struct Case {
        std::string text;
        std::string expected;
    };
    // Duplicates are refused for known keys, even when both values are equal; the unknown `zz` may
    // repeat, and `Kind` counts as unknown because key names are case-sensitive. A key that may be
    // absent may not always be null: printLimit, counts and activity refuse null, while expiresAt,
    // welcome and publishedAt take it. 9223372036854775808 is one above the largest int64. For
    // hasAccessCode and package the repeat is reported before the second value is looked at, so
    // neither the wrong type 1 nor the incomplete tier shows up.
    const Case cases[] = {
        {"null", "invalid type: null, expected struct Album at line 1 column 4"},
        {"[]", "invalid type: sequence, expected struct Album at line 1 column 0"},
        {"{}", "missing field `id` at line 1 column 2"},
        {album(R"(,"title":"Lan & Minh")"), "duplicate field `title`"},
        {album(R"(,"zz":{"a":[1,[2,{"b":null}]]},"zz":"again","Kind":5)"), "read"},
        {album(R"(,"printLimit":null)"), "invalid type: null, expected i64"},
        {album(R"(,"counts":null)"), "invalid type: null, expected struct AlbumCounts"},
        {album(R"(,"activity":null)"), "invalid type: null, expected struct AlbumActivity"},
        {album(R"(,"expiresAt":null,"welcome":null,"publishedAt":null)"), "read"},
        {album(R"(,"accessVersion":5.0)"), "invalid type: floating point `5.0`, expected i64"},
        {album(R"(,"printLimit":9223372036854775808)"),
         "invalid value: integer `9223372036854775808`, expected i64"},
        {album(R"(,"hasAccessCode":1)"), "duplicate field `hasAccessCode`"},
        {album(R"(,"counts":{"photos":1.5})"), "invalid type: floating point `1.5`, expected i64"},
        // A failure inside a nested record fails the album, naming the key alone.
        {album(R"(,"package":{"extraPrice":1,"currency":"VND","tiers":[{"id":"p1","name":"A","price":1}]})"),
         "duplicate field `package`"},
        {R"({"id":"a","slug":"s","url":"u","title":"t","status":"x","hasAccessCode":true,"selectionRule":{},)"
         R"("package":{},"permissions":{}})",
         "missing field `kind`"},
    };
    for (const auto& c : cases) {
        const std::string got = outcome<Album>(c.text);
        // substr cuts the outcome to the length of `expected`, which drops the position. An
        // outcome shorter than that is compared whole and fails the check without throwing.
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.text;
    }
}

// `order` has to list the required keys in the order the reader reports them, so a new required
// key belongs at its own place here as well as in album().
TEST(DorskRecords, AlbumRequiredKeysAreLookedForInOrder) {
    const std::vector<std::string> order = {
        "id",      "slug",        "url",   "title",       "status",        "hasAccessCode", "selectionRule",
        "package", "permissions", "theme", "watermarked", "showFileNames", "createdAt",     "updatedAt"};
    auto full = kesta::json::parse_value(album());
    ASSERT_TRUE(full);
    // With a key and every later one gone, that key is the one named.
    for (std::size_t i = 0; i < order.size(); ++i) {
        // Each pass works on a copy, because the erasing below would otherwise carry over and
        // later passes would start from a value already short of keys.
        kesta::json::Value v = *full;
        // Removing the tail and not just one key is what proves the order: at i = 12 both
        // createdAt and updatedAt are gone and createdAt must be named; at i = 0 all 14 are gone
        // and `id` must be.
        for (std::size_t j = i; j < order.size(); ++j)
            v.as_object()->erase(order[j]);
        auto r = read_value<Album>(v);
        ASSERT_FALSE(r);
        // The whole message is compared here, since a parsed value has no line or column to add.
        EXPECT_EQ(r.error().message, "missing field `" + order[i] + "`");
    }
}

TEST(DorskRecords, AlbumNestedRecordsAndOptionalFields) {
    auto v = kesta::json::parse_value(album());
    ASSERT_TRUE(v);
    // `o` refers into `v`, so the edits below change the value that read_value gets, and `v` has
    // to stay alive and unmoved while `o` is in use.
    auto& o = *v->as_object();
    o["kind"] = "fashion";
    // With one of its keys given, counts keeps 0 for the others, hence {12, 0, 0} below.
    o["counts"] = kesta::json::Object{{"photos", 12}};
    // A null lastActivityAt is fine inside the record, although a null in place of the whole
    // activity record is refused.
    o["activity"] = kesta::json::Object{{"lastActivityAt", nullptr}, {"rev", 4}};
    o["package"] = *kesta::json::parse_value(
        R"({"includedCount":30,"extraPrice":20000,"currency":"VND","tiers":[{"id":"p1","name":"Cơ bản",)"
        R"("price":1500000,"includedCount":30}],"tierId":"p9"})");
    // 1700000000000 does not fit in 32 bits; the suffix makes the literal a long long whatever the
    // width of long.
    o["expiresAt"] = 1700000000000LL;
    auto a = read_value<Album>(*v);
    ASSERT_TRUE(a) << a.error().message;
    EXPECT_EQ(a->kind, "fashion");
    EXPECT_EQ(a->counts, (AlbumCounts{12, 0, 0}));
    EXPECT_EQ(a->activity.rev, 4);
    EXPECT_FALSE(a->activity.last_activity_at);
    ASSERT_EQ(a->package.tiers.size(), 1u);
    EXPECT_EQ(a->package.tiers[0], (PackageTier{"p1", "Cơ bản", 1500000, 30}));
    EXPECT_EQ(a->package.tier_id, "p9"); // matches no tier: taken as it comes
    EXPECT_EQ(a->expires_at, 1700000000000LL);
}

TEST(DorskRecords, AlbumSettingsRecordsReadAndWrite) {
    // Serves three record types, so one row shape covers both a round trip and a refusal.
    struct Case {
        std::string text;
        std::string expected; // the body written back, or the failure
    };
    // An absent min or max is written back as null, not left out, so the body has the same three
    // keys whatever came in. They are sorted, which puts max before min although the record
    // declares min first.
    const Case rules[] = {
        {R"({"kind":"none"})", R"({"kind":"none","max":null,"min":null})"},
        {R"({"kind":"range","min":10,"max":null})", R"({"kind":"range","max":null,"min":10})"},
        {R"({"min":1})", "missing field `kind`"},
    };
    for (const auto& c : rules) {
        auto r = read_reply<SelectionRule>(c.text);
        // The cut to the expected length applies to the failure branch alone; a body that was
        // written back has to match in full.
        EXPECT_EQ(r ? write_body(*r) : r.error().message.substr(0, c.expected.size()), c.expected) << c.text;
    }
    // Absent fields are not all written alike: includedCount becomes null, while tierId and an
    // empty tiers list are left out. The second row gives a tier's keys in reverse to show that
    // sorting reaches nested records too. includedCount is optional on the package but required on
    // a tier, so the last row fails.
    const Case packages[] = {
        {R"({"extraPrice":0,"currency":"VND"})", R"({"currency":"VND","extraPrice":0,"includedCount":null})"},
        {R"({"includedCount":3,"extraPrice":5,"currency":"VND","tiers":[{"includedCount":3,"price":9,"name":"A","id":"p2"}],"tierId":"p2"})",
         R"({"currency":"VND","extraPrice":5,"includedCount":3,"tierId":"p2","tiers":[{"id":"p2","includedCount":3,"name":"A","price":9}]})"},
        // extraPrice is looked for before currency.
        {R"({})", "missing field `extraPrice`"},
        {R"({"extraPrice":1})", "missing field `currency`"},
        {R"({"extraPrice":null,"currency":"VND"})", "invalid type: null, expected i64"},
        {R"({"extraPrice":1,"currency":"VND","tiers":null})", "invalid type: null, expected a sequence"},
        {R"({"extraPrice":1,"currency":"VND","tiers":[{"id":"p1","name":"A","price":1}]})",
         "missing field `includedCount`"},
    };
    for (const auto& c : packages) {
        auto r = read_reply<Package>(c.text);
        EXPECT_EQ(r ? write_body(*r) : r.error().message.substr(0, c.expected.size()), c.expected) << c.text;
    }
    // Unlike the tiers of a package, an empty tags list is written as [], and the key is required
    // on reading. A tag without a color gets "color":null. download is text even when it looks
    // like a number, as "2048" does.
    const Case permissions[] = {
        {R"({"rating":true,"tags":[],"regions":true,"photoNotes":false,"generalNote":true,"download":"2048"})",
         R"({"download":"2048","generalNote":true,"photoNotes":false,"rating":true,"regions":true,"tags":[]})"},
        {R"({"rating":true,"tags":[{"id":"t1","name":"Chọn"},{"id":"t2","name":"In","color":"green"}],"regions":true,"photoNotes":false,"generalNote":true,"download":"off"})",
         R"({"download":"off","generalNote":true,"photoNotes":false,"rating":true,"regions":true,"tags":[{"color":null,"id":"t1","name":"Chọn"},{"color":"green","id":"t2","name":"In"}]})"},
        {R"({"rating":true,"tags":[],"regions":true,"photoNotes":false,"generalNote":true})",
         "missing field `download`"},
        {R"({"rating":true,"tags":[{"id":"t1","name":"x","color":7}],"regions":true,"photoNotes":false,"generalNote":true,"download":"off"})",
         "invalid type: integer `7`, expected a string"},
        {R"({"rating":true,"tags":[{"name":"x"}],"regions":true,"photoNotes":false,"generalNote":true,"download":"off"})",
         "missing field `id`"},
    };
    for (const auto& c : permissions) {
        auto r = read_reply<Permissions>(c.text);
        EXPECT_EQ(r ? write_body(*r) : r.error().message.substr(0, c.expected.size()), c.expected) << c.text;
    }
}

TEST(DorskRecords, SettingsReadFromValuesAndRepliedInDeclarationOrder) {
    auto v = kesta::json::parse_value(R"({"kind":"exact","min":5,"max":5})");
    ASSERT_TRUE(v);
    auto rule = read_value<SelectionRule>(*v);
    ASSERT_TRUE(rule);
    // The fields are given in declaration order: kind, min, max.
    EXPECT_EQ(*rule, (SelectionRule{"exact", 5, 5}));
    auto bad = kesta::json::parse_value(R"({"extraPrice":"1","currency":"VND"})");
    auto pkg = read_value<Package>(*bad);
    ASSERT_FALSE(pkg);
    // The message quotes the offending string, and "1" is not converted to a number even though it
    // would parse as one.
    EXPECT_EQ(pkg.error().message, "invalid type: string \"1\", expected i64");
    // Replies to the interface keep the declaration order.
    Package p{std::nullopt, 5, "VND", {}, std::nullopt};
    // write_body would put currency first. The null includedCount is kept here too, while the
    // empty tiers and the absent tierId are dropped.
    EXPECT_EQ(*kesta::json::to_json(p), R"({"includedCount":null,"extraPrice":5,"currency":"VND"})");
}

TEST(DorskRecords, AlbumPatchWritesOnlyWhatItChanges) {
    struct Case {
        AlbumPatch patch;
        std::string body;
    };
    AlbumPatch welcome_cleared;
    // The field is an optional inside an optional: the outer one says whether the key is sent, the
    // inner one whether its value is null. emplace fills the outer one with an empty inner one,
    // giving "welcome":null; assigning std::nullopt would empty the outer one and the key would
    // vanish from the body.
    welcome_cleared.welcome.emplace(std::nullopt);
    AlbumPatch print_limit;
    print_limit.print_limit = 120;
    // Sets all 15 keys seen in the expected body, several of them to false, 0 or null. These count
    // as changes and have to be written: leaving them out would make it impossible to turn
    // watermarked off or to bring printLimit to 0.
    AlbumPatch all;
    all.title = "T";
    all.access_code.emplace("1234");
    // min is left empty and 50 lands in max, so the body reads "max":50,"min":null.
    all.selection_rule = SelectionRule{"max", std::nullopt, 50};
    all.package = Package{std::nullopt, 0, "VND", {}, std::nullopt};
    all.permissions = Permissions{false, {}, false, false, true, "off"};
    all.theme = "gray";
    all.watermarked = false;
    all.show_file_names = true;
    all.expires_at.emplace(std::nullopt);
    all.status = "published";
    all.cover_photo_id.emplace("ph9");
    all.event_date.emplace(std::nullopt);
    all.print_limit = 0;
    all.kind = "other";
    all.welcome.emplace("Chào");
    // A patch with nothing set still gives a valid JSON object, {}, and not an empty body.
    const Case cases[] = {
        {AlbumPatch{}, "{}"},
        {welcome_cleared, R"({"welcome":null})"},
        {print_limit, R"({"printLimit":120})"},
        {all,
         R"({"accessCode":"1234","coverPhotoId":"ph9","eventDate":null,"expiresAt":null,"kind":"other",)"
         R"("package":{"currency":"VND","extraPrice":0,"includedCount":null},"permissions":{"download":"off",)"
         R"("generalNote":true,"photoNotes":false,"rating":false,"regions":false,"tags":[]},"printLimit":0,)"
         R"("selectionRule":{"kind":"max","max":50,"min":null},"showFileNames":true,"status":"published",)"
         R"("theme":"gray","title":"T","watermarked":false,"welcome":"Chào"})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(write_body(c.patch), c.body);
}

TEST(DorskRecords, BrandAndCatalogue) {
    struct Case {
        std::string text;
        std::string expected; // the brand reply to the interface, or the failure
    };
    // The first four fields come back as null when absent, but welcomeDefaults is left out, and a
    // null one counts as absent. In the array form the position picks the field: the fifth element
    // is welcomeDefaults and a sixth is one too many. That fifth element must still have the
    // object form, at least when it is an empty array, as the `[]` row shows.
    const Case brands[] = {
        {"{}", R"({"accent":null,"zalo":null,"hotline":null,"logoUrl":null})"},
        {R"({"welcomeDefaults":null,"accent":"#c33"})",
         R"({"accent":"#c33","zalo":null,"hotline":null,"logoUrl":null})"},
        {R"({"welcomeDefaults":{"wedding":"Chúc mừng"}})",
         R"({"accent":null,"zalo":null,"hotline":null,"logoUrl":null,"welcomeDefaults":{"wedding":"Chúc mừng","fashion":null,"other":null}})"},
        // The service may answer the values in declaration order; missing trailing ones are absent.
        {R"(["#111","zl"])", R"({"accent":"#111","zalo":"zl","hotline":null,"logoUrl":null})"},
        {R"([null,null,null,null,{"other":"x"}])",
         R"({"accent":null,"zalo":null,"hotline":null,"logoUrl":null,"welcomeDefaults":{"wedding":null,"fashion":null,"other":"x"}})"},
        {R"([null,null,null,null,null,1])", "trailing characters"},
        {R"({"zalo":1})", "invalid type: integer `1`, expected a string"},
        {R"({"zalo":"a","zalo":"a"})", "duplicate field `zalo`"},
        {R"({"welcomeDefaults":[]})", "invalid type: sequence, expected struct WelcomeDefaults"},
        {"true", "invalid type: boolean `true`, expected struct Brand"},
    };
    for (const auto& c : brands) {
        auto r = read_reply<Brand>(c.text);
        EXPECT_EQ(r ? *kesta::json::to_json(*r) : r.error().message.substr(0, c.expected.size()), c.expected)
            << c.text;
    }

    // The array form is tiers, then extraPrice, so `[[],7]` gives a price of 7 and a lone tier
    // list leaves it at 0. Both keys may be absent, yet neither may be null: absence picks the
    // default, null is a type error.
    const Case catalogs[] = {
        {"{}", R"({"tiers":[],"extraPrice":0})"},
        {R"({"extraPrice":5000,"tiers":[{"id":"p1","name":"A","price":1,"includedCount":2}]})",
         R"({"tiers":[{"id":"p1","name":"A","price":1,"includedCount":2}],"extraPrice":5000})"},
        {R"([[{"id":"p1","name":"A","price":1,"includedCount":2}]])",
         R"({"tiers":[{"id":"p1","name":"A","price":1,"includedCount":2}],"extraPrice":0})"},
        {R"([[],7])", R"({"tiers":[],"extraPrice":7})"},
        {R"([[],7,8])", "trailing characters"},
        {R"({"tiers":null})", "invalid type: null, expected a sequence"},
        {R"({"extraPrice":null})", "invalid type: null, expected i64"},
        {R"({"tiers":[{"id":"p1","name":"A","includedCount":2}]})", "missing field `price`"},
        {"7", "invalid type: integer `7`, expected struct PackageCatalog"},
    };
    for (const auto& c : catalogs) {
        auto r = read_reply<PackageCatalogReply>(c.text);
        // The reply type is viewed as a PackageCatalog before it is serialised, so the text
        // compared is that of the type the rest of the program passes on.
        EXPECT_EQ(r ? *kesta::json::to_json(static_cast<const PackageCatalog&>(*r))
                    : r.error().message.substr(0, c.expected.size()),
                  c.expected)
            << c.text;
    }
    // As a command argument the catalogue must be an object.
    auto arg = kesta::json::parse_value("[[],7]");
    // The same `[[],7]` passed in the table above through PackageCatalogReply. The two types
    // differ in what they accept, so one cannot stand in for the other when reading.
    auto plain = read_value<PackageCatalog>(*arg);
    ASSERT_FALSE(plain);
    EXPECT_EQ(plain.error().message, "invalid type: sequence, expected struct PackageCatalog");
    // Brand does take an array when read from a value: the complaint is about the length, 6
    // against its 5 fields, not about the type. From text the surplus element was reported as
    // trailing characters instead.
    auto brand_arg = read_value<Brand>(*kesta::json::parse_value(R"(["a","b","c","d",null,null])"));
    ASSERT_FALSE(brand_arg);
    EXPECT_EQ(brand_arg.error().message, "invalid length 6, expected fewer elements in array");
}

TEST(DorskRecords, BrandAndPackagesBodies) {
    BrandPatch patch;
    // Clears zalo, while hotline is set to a value and accent, untouched, stays out of the body.
    patch.zalo.emplace(std::nullopt);
    patch.hotline.emplace("0909");
    EXPECT_EQ(write_body(patch), R"({"hotline":"0909","zalo":null})");
    EXPECT_EQ(write_body(BrandPatch{}), "{}");
    BrandPatch defaults;
    defaults.accent.emplace("#000");
    // welcomeDefaults is replaced as a whole: with just the wedding text given, fashion and other
    // are sent as null and not left out.
    defaults.welcome_defaults.emplace(WelcomeDefaults{"W", std::nullopt, std::nullopt});
    EXPECT_EQ(write_body(defaults),
              R"({"accent":"#000","welcomeDefaults":{"fashion":null,"other":null,"wedding":"W"}})");
    BrandPatch cleared;
    // Clearing the whole record sends a single null, unlike a record whose three texts are null.
    cleared.welcome_defaults.emplace(std::nullopt);
    EXPECT_EQ(write_body(cleared), R"({"welcomeDefaults":null})");

    // A catalogue writes its tiers even when the list is empty, where a Package leaves them out.
    EXPECT_EQ(write_body(PackageCatalog{}), R"({"extraPrice":0,"tiers":[]})");
    EXPECT_EQ(write_body(PackageCatalog{{{"p1", "Gói A", 1000, 10}}, 20}),
              R"({"extraPrice":20,"tiers":[{"id":"p1","includedCount":10,"name":"Gói A","price":1000}]})");

    // Eight valid tiers, p1 to p8, are the largest list accepted; the ninth is added to a copy so
    // this one stays valid for the checks below.
    std::vector<PackageTier> eight;
    for (int i = 1; i <= 8; ++i)
        eight.push_back({"p" + std::to_string(i), "Gói " + std::to_string(i), 1000, 10});
    struct Check {
        PackageCatalog catalog;
        std::optional<std::string> failure;
    };
    std::vector<PackageTier> nine = eight;
    // This tier breaks the id, name, price and count rules at once, and its row also has an extra
    // price over the limit. Getting the message about the number of tiers shows that this check
    // comes before all of those.
    nine.push_back({"p9", "", -1, 0});
    // The extra price may run from 0 to 1,000,000,000 with both ends included, so 1,000,000,001
    // and -1 share one failure.
    const Check checks[] = {
        {{eight, 1'000'000'000}, std::nullopt},
        {{{}, 0}, std::nullopt},
        {{eight, 1'000'000'001}, "giá ảnh dư không hợp lệ"},
        {{{}, -1}, "giá ảnh dư không hợp lệ"},
        {{nine, 1'000'000'001}, "tối đa 8 gói"},
    };
    for (const auto& c : checks)
        EXPECT_EQ(check_packages(c.catalog), c.failure) << c.catalog.extra_price;
}

TEST(DorskRecords, DevicesAndStudios) {
    // `studio` and `device` are bare key and value pairs without braces, so the cases can join
    // them in either order or leave one out.
    const std::string studio = R"("studio":{"id":"s1","name":"Ánh Dương"})";
    const std::string device = R"("device":{"id":"d1","name":"Studio Mac"})";
    struct Case {
        std::string text;
        std::string expected;
    };
    // createdAt may be absent, which gives 0, but not null; lastSeenAt may be either.
    const Case refs[] = {
        {R"({"id":"d","name":"n","createdAt":null})", "invalid type: null, expected i64"},
        {R"({"id":"d","name":"n","lastSeenAt":null})", "read"},
        {R"({"id":"d","createdAt":5})", "missing field `name`"},
        {R"({"id":"d","name":"n","createdAt":5,"createdAt":5})", "duplicate field `createdAt`"},
    };
    for (const auto& c : refs) {
        const std::string got = outcome<DeviceRef>(c.text);
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.text;
    }
    auto ref = read_reply<DeviceRef>(R"({"id":"d","name":"n"})");
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->created_at, 0);
    EXPECT_FALSE(ref->last_seen_at);

    auto paired = read_reply<DevicePairing>("{" + studio + "," + device + R"(,"token":"dkt_secret"})");
    ASSERT_TRUE(paired) << paired.error().message;
    // The token is not a plain string: its text has to be asked for through view().
    EXPECT_EQ(paired->token.view(), "dkt_secret");
    EXPECT_EQ(paired->studio.name, "Ánh Dương");
    // In the last row the missing `name` belongs to the nested device, but the message does not
    // say so.
    const Case pairings[] = {
        {"{" + device + R"(,"token":"dkt_x"})", "missing field `studio`"},
        {"{" + studio + "," + device + "}", "missing field `token`"},
        // A token of the wrong type is described by its type only, never quoted.
        {"{" + studio + "," + device + R"(,"token":["dkt_x"]})", "invalid type: sequence, expected a string"},
        {"{" + studio + R"(,"device":{"id":"d1"},"token":"dkt_x"})", "missing field `name`"},
    };
    for (const auto& c : pairings) {
        const std::string got = outcome<DevicePairing>(c.text);
        EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.text;
    }
    // device comes before studio here and an unknown key follows, neither of which matters to the
    // reader.
    auto me = read_reply<StudioMe>("{" + device + "," + studio + R"(,"extra":{}})");
    ASSERT_TRUE(me);
    EXPECT_EQ(me->device, (DeviceRef{"d1", "Studio Mac", 0, std::nullopt}));
    // 22 is the length of "missing field `device`", which cuts off the position. Change the two
    // together.
    EXPECT_EQ(outcome<StudioMe>("{" + studio + "}").substr(0, 22), "missing field `device`");
}

TEST(DorskRecords, PairingBodyTrimsAndNamesABlankDevice) {
    EXPECT_EQ(write_body(pairing_body(" Studio Mac ", " ABC ")),
              R"({"inviteCode":"ABC","name":"Studio Mac"})");
    // The trim also covers U+3000, the ideographic space, so this name ends up empty and gets the
    // fallback. A trim limited to ASCII blanks would leave that character in and send it as the
    // name.
    EXPECT_EQ(pairing_body(" \t\u3000 ", "X").name, "Zelvik");
    EXPECT_EQ(pairing_body("", "\nK-1\n").invite_code, "K-1");
}

// The defaults satisfy every tier rule, so a case states just the field it wants to break, plus an
// id.
PackageTier tier(std::string id, std::string name = "Gói", std::int64_t price = 100,
                 std::int64_t count = 10) {
    return {std::move(id), std::move(name), price, count};
}

TEST(ValidateTiers, RulesInOrder) {
    // Each message covers more than one rule: a malformed and a repeated id share this one, and a
    // bad price and a bad count share `numbers`.
    const std::string ids = "mã gói phải là p1…p8 và không trùng";
    const std::string names = "tên gói 1–40 ký tự";
    const std::string numbers = "giá hoặc số ảnh của gói không hợp lệ";
    std::string forty; // 40 Vietnamese characters, 80 bytes
    // The letter takes several bytes in UTF-8, so a length taken in bytes would be over 40 and
    // refuse a name that has to pass.
    for (int i = 0; i < 40; ++i)
        forty += "ế";
    struct Case {
        std::vector<PackageTier> tiers;
        std::optional<std::string> failure;
    };
    // The id must match in full, so p10 does not pass as p1, and the repeated p3 is found although
    // p1 stands between. Names are measured after trimming: 40 letters with three blanks around
    // them pass, three blanks alone do not. Price runs from 0 to 10,000,000,000 and count from 1
    // to 5000, ends included. The last row has a repeated id in its second tier, yet the first
    // tier's empty name is reported: tiers are checked one by one, not rule by rule over the list.
    const Case cases[] = {
        {{}, std::nullopt},
        {{tier("p1"), tier("p2"), tier("p3"), tier("p4"), tier("p5"), tier("p6"), tier("p7"), tier("p8")},
         std::nullopt},
        {{tier("p1"), tier("p2"), tier("p3"), tier("p4"), tier("p5"), tier("p6"), tier("p7"), tier("p8"),
          tier("p1")},
         "tối đa 8 gói"},
        {{tier("p0")}, ids},
        {{tier("p9")}, ids},
        {{tier("P1")}, ids},
        {{tier("p10")}, ids},
        {{tier("p")}, ids},
        {{tier("p3"), tier("p1"), tier("p3")}, ids},
        {{tier("p1", forty)}, std::nullopt},
        {{tier("p1", forty + "a")}, names},
        {{tier("p1", "  " + forty + " ")}, std::nullopt},
        {{tier("p1", "")}, names},
        {{tier("p1", "   ")}, names},
        {{tier("p1", "A", 10'000'000'000)}, std::nullopt},
        {{tier("p1", "A", 10'000'000'001)}, numbers},
        {{tier("p1", "A", -1)}, numbers},
        {{tier("p1", "A", 0, 1)}, std::nullopt},
        {{tier("p1", "A", 0, 5000)}, std::nullopt},
        {{tier("p1", "A", 0, 0)}, numbers},
        {{tier("p1", "A", 0, 5001)}, numbers},
        {{tier("p1", "A", 0, -5)}, numbers},
        // The first failure wins: the first tier's price before the second tier's name.
        {{tier("p1", "A", -1), tier("p2", "")}, numbers},
        {{tier("p1", ""), tier("p1", "A", -1)}, names},
    };
    // The index labels a failing row, since a list of tiers has no short text to print.
    for (std::size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(validate_tiers(cases[i].tiers), cases[i].failure) << "case " << i;
}

// `size` pads with zeros up to that many bytes and never shortens: 0, or anything up to the length
// of `head`, leaves the bytes as they are. This lets a case hit an exact file size with a chosen
// signature.
std::vector<std::uint8_t> bytes(std::string_view head, std::size_t size = 0) {
    std::vector<std::uint8_t> out(head.begin(), head.end());
    if (size > out.size())
        out.resize(size, 0);
    return out;
}

TEST(LogoBody, SizeThenSignature) {
    // All 8 bytes of the PNG signature are needed; the last case passes the first 7 and is
    // refused.
    const std::string_view png("\x89PNG\r\n\x1a\n", 8);
    const std::string other = "logo chỉ nhận PNG, JPEG hoặc WebP";
    struct Case {
        std::vector<std::uint8_t> logo;
        std::string expected;
    };
    // The limit is 256 * 1024 = 262,144 bytes, itself allowed. A GIF one byte over it gets the
    // size message, which shows that size is checked before the type. For WebP the four bytes
    // after RIFF may be anything, but all of WEBP must follow, so 12 bytes are the least. JPEG is
    // recognised by its first three bytes.
    const Case cases[] = {
        {{}, "chưa chọn ảnh logo"},
        {bytes(png), "image/png"},
        {bytes(png, 262'144), "image/png"},
        {bytes(png, 262'145), "logo tối đa 256 KB"},
        {bytes("GIF89a", 262'145), "logo tối đa 256 KB"},
        {bytes("\xff\xd8\xff"), "image/jpeg"},
        {bytes("\xff\xd8"), other},
        {bytes("RIFF????WEBP"), "image/webp"},
        {bytes("RIFF????WEB"), other},
        {bytes("RIFF????WEBX"), other},
        {bytes("GIF89a", 64), other},
        {bytes(std::string_view("\x89PNG\r\n\x1a", 7)), other},
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto r = logo_content_type(cases[i].logo);
        EXPECT_EQ(r ? std::string(*r) : r.error(), cases[i].expected) << "case " << i;
    }
}

} // namespace
