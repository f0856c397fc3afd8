/*
 * Feeds small JSON texts to the manifest parser and checks either the entries that come out or the
 * wording of the failure. Most texts come from one template that always yields one model with a gz
 * part, so a case states only what it changes. The later tests follow a failed parse through the
 * lookup by model id, where it turns into a runtime error, and then check the manifest that is
 * built into the test binary.
 */
#include "kesta/cull/manifest.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <string>

namespace {

using namespace kesta::cull::ml;
using namespace kesta::cull::ml::manifest;

const std::string kLower = std::string(64, 'a');
const std::string kUpper = "00112233445566778899AABBCCDDEEFF00112233445566778899aAbBcCdDeEfF";

// A manifest with one model and one runtime; the parts a case changes are parameters.
std::string doc(std::string_view model_extra, std::string_view gz_sha = kLower,
                std::string_view runtimes = "") {
    std::string rt = runtimes.empty()
                         ? R"([{"platform": "linux-x64", "file": "libonnxruntime.so.1", "sha256": ")" +
                               kUpper + R"(", "size": 9, "version": "1.30.0", "license": "MIT"}])"
                         : std::string(runtimes);
    // Doubled braces print as one brace, while text passed as an argument, such as the runtimes
    // list, is inserted untouched and needs no doubling. `model_extra` lands straight after the 12
    // of "size", so it has to begin with a comma, as in `, "required": true`.
    return fmt::format(R"({{"pack": "cull-2",
  "models": [{{"id": "yunet", "tag": "yunet-2023mar", "file": "y.onnx", "sha256": "{}", "size": 12{},
               "gz": {{"size": 5, "sha256": "{}"}}}}],
  "runtimes": {}}})",
                       kUpper, model_extra, gz_sha, rt);
}

TEST(Manifest, ReadsEntriesAndDefaults) {
    auto m = parse(doc(""));
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->pack, "cull-2");
    ASSERT_EQ(m->models.size(), 1u);
    const auto& y = m->models[0];
    EXPECT_EQ(y.id, "yunet");
    EXPECT_EQ(y.tag, "yunet-2023mar");
    EXPECT_EQ(y.size, 12u);
    EXPECT_FALSE(y.required) << "an absent \"required\" reads false";
    EXPECT_EQ(y.sha256, kUpper) << "the entry's digest is kept as text, case and all";
    ASSERT_TRUE(y.gz);
    EXPECT_EQ(y.gz->size, 5u);
    // The gz digest is decoded to bytes, unlike the entry's own digest above: 64 letters 'a' make
    // pairs "aa", so the first byte is 0xaa.
    EXPECT_EQ(y.gz->sha256.bytes[0], 0xaa);
    ASSERT_EQ(m->runtimes.size(), 1u);
    EXPECT_EQ(m->runtimes[0].platform, "linux-x64");
    EXPECT_FALSE(m->runtimes[0].gz);

    auto req = parse(doc(R"(, "required": true)"));
    ASSERT_TRUE(req) << req.error();
    EXPECT_TRUE(req->models[0].required);
}

TEST(Manifest, IgnoresKeysForPeople) {
    const std::string text = R"({"schema": 2, "pack": "cull-2", "comment": "for the builders",
  "models": [{"id": "a", "tag": "t", "file": "a.onnx", "sha256": "", "size": 0, "license": "MIT",
              "licenseUrl": "u", "source": "s", "purpose": "p", "extra": {"deep": [1, 2]}}],
  "runtimes": [{"platform": "linux-x64", "file": "r", "sha256": "", "size": 0, "version": "1", "license": "MIT",
                "licenseUrl": "u", "source": "s"}],
  "embedded": [{"id": "aesthetic", "tag": "laion-linear-b32", "bytes": 2052}]})";
    auto m = parse(text);
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->models[0].id, "a");
    EXPECT_EQ(m->runtimes[0].file, "r");
}

TEST(Manifest, GzDigestMustBe64HexDigits) {
    const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    EXPECT_TRUE(parse(doc("", upper))) << "upper case is a digest too";
    // One digit short, one digit over, and the right length with a letter outside the hex range,
    // so length and alphabet are each tested alone.
    for (const std::string& bad : {std::string(63, 'a'), std::string(65, 'a'), std::string(63, 'a') + "g"}) {
        auto m = parse(doc("", bad));
        ASSERT_FALSE(m) << bad;
        EXPECT_TRUE(m.error().starts_with("bad sha256 " + bad)) << m.error();
        EXPECT_NE(m.error().find(" at line "), std::string::npos) << m.error();
    }
}

TEST(Manifest, ReaderFailuresInItsOwnWords) {
    struct Case {
        std::string text;
        std::string expect; // part of the message
    };
    // The last text reuses the template: the extra part adds a second "size" after the 12, which
    // must be refused rather than override the first value.
    const Case cases[] = {
        {R"({"pack": "cull-2", "models": []})", "missing field `runtimes`"},
        {R"({"pack": "cull-2", "pack": "x", "models": [], "runtimes": []})", "duplicate field `pack`"},
        {R"({"pack": 2, "models": [], "runtimes": []})", "invalid type"},
        {doc(R"(, "size": 3)"), "duplicate field `size`"},
    };
    for (const auto& c : cases) {
        auto m = parse(c.text);
        ASSERT_FALSE(m) << c.text;
        EXPECT_NE(m.error().find(c.expect), std::string::npos) << m.error();
        EXPECT_NE(m.error().find(" at line "), std::string::npos) << m.error();
    }
}

TEST(Manifest, UnreadableIsKeptWithItsReason) {
    const std::string bad(65, 'a');
    const auto kept = read_embedded(doc("", bad));
    ASSERT_FALSE(kept);
    EXPECT_TRUE(kept.error().starts_with("invalid embedded models-manifest.json: bad sha256 " + bad))
        << kept.error();
    // The lookup takes the kept result, not a manifest, so a failed parse comes back as the error
    // of each lookup with its text unchanged.
    auto entry = model_entry_in(kept, "yunet");
    ASSERT_FALSE(entry);
    EXPECT_EQ(entry.error().kind, MlError::Kind::Runtime);
    EXPECT_EQ(entry.error().text, kept.error());
}

// The process-wide manifest of the test build is the test pack.
TEST(Manifest, BuiltInIsParsedOnceAndLooksUpModels) {
    // Qualified because both using directives are in force: a bare `manifest` would name the
    // namespace as well as the function and be ambiguous. The address comparison below shows that
    // both calls return the same object.
    const auto& first = manifest::manifest();
    ASSERT_TRUE(first) << first.error();
    EXPECT_EQ(&first, &manifest::manifest());
    EXPECT_EQ(first->pack, "cull-2");

    auto y = model_entry("yunet");
    ASSERT_TRUE(y);
    EXPECT_EQ(y->file, "face_detection_yunet_2023mar.onnx");
    EXPECT_TRUE(y->required);
    auto pos = model_entry("charm-pos");
    ASSERT_TRUE(pos);
    EXPECT_EQ(pos->file, "charm_dinov2_small_pos.npy");
    EXPECT_FALSE(pos->required);

    auto none = model_entry("aesthetic");
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind, MlError::Kind::Runtime);
    EXPECT_EQ(none.error().display(), "onnx runtime error: model 'aesthetic' not in models-manifest.json");
}

} // namespace
