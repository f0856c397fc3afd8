// The digests and compressed-download entries of the model-pack manifest.
#include "kesta/cull/manifest_records.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

using namespace kesta;
using namespace kesta::cull::ml::manifest;

namespace {

// 64 digits in lower case, with letters among them so that the upper-case check has something to
// change.
constexpr std::string_view kDigest = "00ff10a0b1c2d3e4f5061728394a5b6c7d8e9fabcdef0123456789abcdeffedc";

// The message of a refused entry, or "ok", so that an entry accepted by mistake fails the
// comparison.
std::string gz_answer(std::string_view text) {
    auto r = json::from_json<GzEntry>(text);
    return r ? "ok" : r.error().message;
}

} // namespace

TEST(Sha256, PairsOfHexDigitsInTextOrder) {
    auto d = parse_sha256(kDigest);
    ASSERT_TRUE(d) << d.error();
    // Byte i comes from digits 2i and 2i + 1, the first being the high half: digits 4 and 5 are
    // "10" and give 0x10, and the last two, "dc", give byte 31.
    EXPECT_EQ(d->bytes[0], 0x00);
    EXPECT_EQ(d->bytes[1], 0xFF);
    EXPECT_EQ(d->bytes[2], 0x10);
    EXPECT_EQ(d->bytes[3], 0xA0);
    EXPECT_EQ(d->bytes[31], 0xDC);

    std::string upper(kDigest);
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(parse_sha256(upper), d);
}

TEST(Sha256, AnythingElseIsBad) {
    const std::string digest(kDigest);
    // Several cases keep the length at 64 bytes, so that a length check alone would let them
    // through: a "g" at either end, the two-byte letter, the space and the "0x" prefix.
    const std::string cases[] = {
        digest.substr(0, 63),
        digest + "0",
        digest.substr(0, 63) + "g",
        "g" + digest.substr(1),
        digest.substr(0, 62) + "\xc3\xa9", // 64 bytes, 63 characters
        digest.substr(0, 31) + " " + digest.substr(32),
        "0x" + digest.substr(2),
        "",
    };
    // The message repeats the text as it was given; for the empty text it ends after the space.
    for (const auto& text : cases)
        EXPECT_EQ(parse_sha256(text), kesta::fail("bad sha256 " + text)) << text;
}

TEST(GzEntry, ReadFromManifestText) {
    const std::string digest(kDigest);
    // The size is 2^64 - 1, the largest the field holds. Reading it through a double would round
    // it up to 2^64.
    auto usual = json::from_json<GzEntry>(R"({"size":18446744073709551615,"sha256":")" + digest + "\"}");
    ASSERT_TRUE(usual) << usual.error().message;
    EXPECT_EQ(usual->size, std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(usual->sha256, *parse_sha256(digest));

    auto reversed = json::from_json<GzEntry>(R"({"sha256":")" + digest + R"(","size":18446744073709551615})");
    EXPECT_EQ(reversed, usual);
    auto extra =
        json::from_json<GzEntry>(R"({"url":"x","size":18446744073709551615,"sha256":")" + digest + "\"}");
    // Keys the entry does not know are skipped and leave the result the same.
    EXPECT_EQ(extra, usual);

    // A missing "gz" and a null one both mean no compressed form.
    auto none = json::from_json<std::optional<GzEntry>>("null");
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, std::nullopt);
}

TEST(GzEntry, RefusedEntries) {
    // A bare member without braces or commas, to be placed before or after the size.
    const std::string sha = R"("sha256":")" + std::string(kDigest) + "\"";
    struct Case {
        std::string text;
        // Columns count the JSON text as written: in {"size":-1 the number ends at column 10. The
        // escaped letter takes six columns there, though the message shows it decoded as two
        // bytes.
        std::string answer;
    } cases[] = {
        {R"({"size":-1,)" + sha + "}", "invalid value: integer `-1`, expected u64 at line 1 column 10"},
        {R"({"size":1.5,)" + sha + "}",
         "invalid type: floating point `1.5`, expected u64 at line 1 column 11"},
        {R"({"size":"5",)" + sha + "}", "invalid type: string \"5\", expected u64 at line 1 column 11"},
        {R"({"size":null,)" + sha + "}", "invalid type: null, expected u64 at line 1 column 12"},
        {"{" + sha + "}", "missing field `size` at line 1 column 77"},
        {R"({"size":5})", "missing field `sha256` at line 1 column 10"},
        {R"({"size":5,"size":5,)" + sha + "}", "duplicate field `size` at line 1 column 17"},
        {R"({"size":5,"sha256":"abc"})", "bad sha256 abc at line 1 column 24"},
        {R"({"size":5,"sha256":"\u00e9"})", "bad sha256 \xc3\xa9 at line 1 column 27"},
        {R"({"size":5,"sha256":5})", "invalid type: integer `5`, expected a string at line 1 column 20"},
        {R"({"size":5,"sha256":null})", "invalid type: null, expected a string at line 1 column 23"},
        {"[5]", "invalid type: sequence, expected struct GzEntry at line 1 column 0"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(gz_answer(c.text), c.answer) << c.text;
}
