// The culling settings as the commands read them and the library stores them, the read-back of a
// folder's settings over a fake store, and the model-pack status as the pack commands answer it.
#include "kesta/cull/pack_status.hpp"
#include "kesta/cull/settings.hpp"

#include "kesta/base/json_number.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>
#include <string>
#include <variant>
#include <vector>

using namespace kesta;
using namespace kesta::cull;

namespace {

// Settings go through these tests in both directions: JSON text is read into a record, as a
// command argument or as stored text, and records are written back to text. One default text is
// the base from which a helper derives each variant, and another helper reduces reading a variant
// to "ok" or the failure message. For the folder lookup, a fake store answers by scope and notes
// each question, so the order of lookups is checked along with the resulting settings. The last
// test compares the pack status with its exact JSON.
constexpr std::string_view kDefaultText =
    R"({"sensitivity":"balanced","detectBlur":true,"detectMotionBlur":true,"detectSubjectFocus":true,)"
    R"("artisticBlur":false,"detectEyesClosed":true,"detectUnderexposed":true,"detectOverexposed":true,)"
    R"("groupSimilar":true,"keepPerGroup":1,"keepRatio":null,"detectTilt":true,"detectExactDuplicates":true,)"
    R"("groupWindowS":45.0,"similarityThreshold":0.9,"sceneGapS":900.0})";

// A stored text of settings that differ from the default in every key, "keepRatio" and
// "detectTilt" left out.
constexpr std::string_view kStrict =
    R"({"sensitivity":"strict","detectBlur":false,"detectMotionBlur":false,"detectSubjectFocus":false,)"
    R"("artisticBlur":true,"detectEyesClosed":false,"detectUnderexposed":false,"detectOverexposed":false,)"
    R"("groupSimilar":false,"keepPerGroup":3,"detectExactDuplicates":false,)"
    R"("groupWindowS":10,"similarityThreshold":0.5,"sceneGapS":60})";

// Has to stay equal to what kStrict reads as, so a change in one needs the same change in the
// other. keep_ratio and detect_tilt are not set here because the text leaves them out and the
// reader fills in their defaults.
CullSettings strict_settings() {
    CullSettings s;
    s.sensitivity = Sensitivity::Strict;
    s.detect_blur = s.detect_motion_blur = s.detect_subject_focus = false;
    s.artistic_blur = true;
    s.detect_eyes_closed = s.detect_underexposed = s.detect_overexposed = s.group_similar = false;
    s.keep_per_group = 3;
    s.detect_exact_duplicates = false;
    s.group_window_s = 10;
    // 0.5, like 10 and 60, is exact in a float, so comparing with the parsed record does not
    // depend on rounding.
    s.similarity_threshold = 0.5f;
    s.scene_gap_s = 60;
    return s;
}

// The default text with `key`'s value replaced by `value`, or the key left out when `value` is
// empty; `extra` is added at the end.
std::string settings_with(std::string_view key, std::string_view value, std::string_view extra = {}) {
    std::string text(kDefaultText);
    // The quotes and the colon belong to the search, so a key cannot match part of a longer one.
    // The key must occur in the default text, since the position found is used as it is.
    std::string k = fmt::format("\"{}\":", key);
    auto at = text.find(k);
    // The old value ends at the next comma or brace, which holds because the default text has only
    // plain values. The new value may contain both, as {"lenient":null} does, because it goes in
    // after this search.
    auto end = text.find_first_of(",}", at + k.size());
    // Leaving a key out also removes the character after its value. For sceneGapS that is the
    // closing brace, so the text then ends in `0.9,` and the step below turns that comma into the
    // brace.
    if (value.empty())
        text.erase(at, end + 1 - at);
    else
        text.replace(at + k.size(), end - at - k.size(), value);
    if (text.ends_with(",")) // the last key left out
        text.back() = '}';
    // Goes in just before the closing brace, after the replacement above. That lets a test repeat
    // a key, or move one to the end by leaving it out and passing it again here.
    if (!extra.empty())
        text.insert(text.size() - 1, fmt::format(",{}", extra));
    return text;
}

// "ok" with the settings read, or the argument's whole failure answer.
std::string settings_answer(std::string_view settings, CullSettings* out = nullptr) {
    // Doubled braces are the format string's escape for single ones; `settings` is pasted in
    // unquoted, so it may be any JSON value, including null or an array.
    auto args = json::parse_value(fmt::format(R"({{"folderId":3,"settings":{}}})", settings));
    // A text that is not JSON at all gets its own wording, so a typing error in a test cannot pass
    // for an expected refusal.
    if (!args)
        return "bad test json: " + args.error().message;
    auto r = json::Args("cull_set_settings", *args).get<CullSettings>("settings");
    if (!r)
        return r.error().message;
    // Written on success alone; after a failure the caller's record keeps its earlier contents.
    if (out)
        *out = *r;
    return "ok";
}

// One scope's answer in the fake store.
struct NoRow {};
// Answered in the same way as NoRow: a lookup that succeeds and finds nothing.
struct NoText {};
struct Fails {};
using Stored = std::variant<std::string, NoRow, NoText, Fails>;

// Callable by scope, as settings_of needs it, with three possible outcomes: a text, success
// without a text, or an error.
struct FakeStore {
    // The transparent comparison lets find take the string_view without first building a
    // std::string.
    std::map<std::string, Stored, std::less<>> rows;
    std::vector<std::string> asked;

    Result<std::optional<std::string>, std::string> operator()(std::string_view scope) {
        // Noted before the lookup, so scopes that fail or have no row are in the list too.
        asked.emplace_back(scope);
        auto it = rows.find(scope);
        if (it == rows.end() || std::holds_alternative<NoRow>(it->second) ||
            std::holds_alternative<NoText>(it->second))
            return std::optional<std::string>();
        if (std::holds_alternative<Fails>(it->second))
            return fail(std::string("database is locked"));
        // The other three alternatives have returned by now, so this get cannot throw.
        return std::optional<std::string>(std::get<std::string>(it->second));
    }
};

} // namespace

TEST(RecordsCullSettings, DefaultRecordAndItsText) {
    CullSettings d;
    // Compared character by character, which fixes the key order, the `.0` on whole floats and the
    // null for an absent ratio.
    EXPECT_EQ(to_settings_json(d), kDefaultText);
    // No float is exactly 0.9; the nearest is about 0.89999998. The plain 0.9 in the text
    // therefore shows that the writer uses a short form that reads back as the same float.
    EXPECT_EQ(d.similarity_threshold, 0.9f);
    EXPECT_EQ(settings_from_text(kDefaultText), d);
    EXPECT_EQ(folder_scope(12), "folder:12");
    EXPECT_EQ(folder_scope(-1), "folder:-1");
    EXPECT_EQ(default_scope, "default");
}

TEST(RecordsCullSettings, ArgumentAnswers) {
    const std::string prefix = "invalid args `settings` for command `cull_set_settings`: ";
    // The message spells the number out in positional digits, so the expected text is built with
    // the same formatter. 1e39 fits a double but lies above the largest float, about 3.4e38.
    const std::string too_big = "floating point `" + json::format_positional(1e39) + "`";
    // `answer` is "ok" or the message after the common prefix. The rows show that leaving a key
    // out differs from null: detectTilt may be absent but not null, while keepRatio may be either.
    // keepPerGroup takes whole numbers from 0 to 255 and refuses even 1.0, whereas the float keys
    // accept an integer such as 45.
    struct Case {
        std::string settings;
        std::string answer;
    } cases[] = {
        {std::string(kDefaultText), "ok"},
        {settings_with("detectTilt", ""), "ok"},
        {settings_with("keepRatio", ""), "ok"},
        {settings_with("keepRatio", "0.5"), "ok"},
        {settings_with("keepPerGroup", "0"), "ok"},
        {settings_with("groupWindowS", "45"), "ok"},
        {settings_with("sceneGapS", "9e2"), "ok"},
        {settings_with("sensitivity", R"({"lenient":null})"), "ok"},
        {settings_with("sensitivity", "", R"("sensitivity":"strict")"), "ok"},
        {"{}", "missing field `sensitivity`"},
        {settings_with("detectExactDuplicates", ""), "missing field `detectExactDuplicates`"},
        {settings_with("sceneGapS", ""), "missing field `sceneGapS`"},
        {settings_with("detectTilt", "null"), "invalid type: null, expected a boolean"},
        {settings_with("detectBlur", "null"), "invalid type: null, expected a boolean"},
        {settings_with("detectBlur", "1"), "invalid type: integer `1`, expected a boolean"},
        {settings_with("keepPerGroup", "300"), "invalid value: integer `300`, expected u8"},
        {settings_with("keepPerGroup", "256"), "invalid value: integer `256`, expected u8"},
        {settings_with("keepPerGroup", "-1"), "invalid value: integer `-1`, expected u8"},
        {settings_with("keepPerGroup", "1.0"), "invalid type: floating point `1.0`, expected u8"},
        {settings_with("sensitivity", "\"Balanced\""),
         "unknown variant `Balanced`, expected one of `strict`, `balanced`, `lenient`"},
        {settings_with("sensitivity", "\"medium\""),
         "unknown variant `medium`, expected one of `strict`, `balanced`, `lenient`"},
        {settings_with("sensitivity", "2"), "invalid type: integer `2`, expected string or map"},
        {settings_with("groupWindowS", "1e39"), "invalid value: " + too_big + ", expected f32"},
        {settings_with("similarityThreshold", "\"0.9\""), "invalid type: string \"0.9\", expected f32"},
        {settings_with("keepRatio", "true"), "invalid type: boolean `true`, expected f32"},
        {"null", "invalid type: null, expected struct CullSettings"},
        {"[\"balanced\"]", "invalid type: sequence, expected struct CullSettings"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(settings_answer(c.settings), c.answer == "ok" ? c.answer : prefix + c.answer) << c.settings;

    CullSettings s;
    ASSERT_EQ(settings_answer(settings_with("detectTilt", ""), &s), "ok");
    // An absent detectTilt reads as its default, true, so the whole record equals the default one.
    EXPECT_EQ(s, CullSettings{});
    ASSERT_EQ(settings_answer(settings_with("detectTilt", "false"), &s), "ok");
    EXPECT_FALSE(s.detect_tilt);
    ASSERT_EQ(settings_answer(settings_with("keepRatio", "null"), &s), "ok");
    EXPECT_EQ(s.keep_ratio, std::nullopt);

    // cull_results takes the same record as an optional argument.
    auto args = json::parse_value(R"({"folderId":1,"settings":null})").value();
    auto none = json::Args("cull_results", args).get_optional<CullSettings>("settings");
    // Two layers are checked: the read succeeded, and the optional inside it is empty, since null
    // counts as no argument.
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none);
    // An empty object is a given argument, not an absent one, so the required keys are asked for.
    args = json::parse_value(R"({"settings":{}})").value();
    EXPECT_EQ(json::Args("cull_results", args).get_optional<CullSettings>("settings").error().message,
              "invalid args `settings` for command `cull_results`: missing field `sensitivity`");
}

TEST(RecordsCullSettings, WrittenBack) {
    CullSettings s;
    // The unknown value holds commas and nested brackets, so the reader has to skip it as a whole
    // to go on correctly.
    ASSERT_EQ(settings_answer(settings_with("keepRatio", "0.5", R"("unknownKey":[1,{"a":2}])"), &s), "ok");
    EXPECT_EQ(s.keep_ratio, 0.5f);
    // The unknown key is gone; the rest comes back in declaration order.
    EXPECT_EQ(to_settings_json(s), settings_with("keepRatio", "0.5"));

    s = strict_settings();
    s.keep_ratio = 0.1f;
    std::string text = to_settings_json(s);
    // detectTilt is written even though kStrict lacks it, and 0.1f comes out as 0.1 rather than as
    // its longer exact value.
    EXPECT_NE(text.find(R"("keepPerGroup":3,"keepRatio":0.1,"detectTilt":true,)"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("groupWindowS":10.0,"similarityThreshold":0.5,"sceneGapS":60.0})"),
              std::string::npos)
        << text;
    EXPECT_EQ(settings_from_text(text), s);

    // A ratio that is not finite is written as none.
    s.keep_ratio = std::numeric_limits<float>::infinity();
    text = to_settings_json(s);
    EXPECT_NE(text.find(R"("keepRatio":null)"), std::string::npos) << text;
    // The infinite ratio does not survive the trip: it was written as null, so the expected record
    // must drop it before comparing.
    s.keep_ratio.reset();
    EXPECT_EQ(settings_from_text(text), s);

    // Stored texts: white space around the object only; a key twice is damage.
    EXPECT_EQ(settings_from_text(fmt::format(" \n\t{}\r\n", kStrict)), strict_settings());
    // Anything after the object, even a second object as in the next check, discards the whole
    // text and yields the defaults, not the strict values read before it.
    EXPECT_EQ(settings_from_text(fmt::format("{} x", kStrict)), CullSettings{});
    EXPECT_EQ(settings_from_text(fmt::format("{}{{}}", kStrict)), CullSettings{});
    // Both entries say 3 while the default is 1, so the result shows that the text was refused and
    // neither entry was taken.
    EXPECT_EQ(settings_from_text(settings_with("keepPerGroup", "3", R"("keepPerGroup":3)")), CullSettings{});
    EXPECT_EQ(settings_from_text(""), CullSettings{});
}

TEST(RecordsCullSettings, SettingsOfAFolder) {
    const std::string damaged = settings_with("detectExactDuplicates", "");
    CullSettings strict = strict_settings();
    // Differs from the default in two keys, so each result below tells whether the folder row, the
    // default row or the built-in defaults were used.
    CullSettings lenient;
    lenient.sensitivity = Sensitivity::Lenient;
    lenient.keep_ratio = 0.25f;
    const std::string lenient_text = to_settings_json(lenient);

    // `asked` is the exact list of lookups expected. A folder row that has a text ends the search
    // even if that text is damaged, and the built-in defaults then apply; a missing text or a
    // failed lookup goes on to "default".
    struct Case {
        const char* name;
        std::map<std::string, Stored, std::less<>> rows;
        CullSettings want;
        std::vector<std::string> asked;
    } cases[] = {
        {"no rows", {}, CullSettings{}, {"folder:7", "default"}},
        {"only a default row", {{"default", lenient_text}}, lenient, {"folder:7", "default"}},
        {"folder row wins",
         {{"folder:7", std::string(kStrict)}, {"default", lenient_text}},
         strict,
         {"folder:7"}},
        {"another folder's row is not ours",
         {{"folder:8", std::string(kStrict)}},
         CullSettings{},
         {"folder:7", "default"}},
        {"damaged folder row hides the default row",
         {{"folder:7", damaged}, {"default", lenient_text}},
         CullSettings{},
         {"folder:7"}},
        {"unreadable folder row",
         {{"folder:7", std::string("{")}, {"default", lenient_text}},
         CullSettings{},
         {"folder:7"}},
        {"failing folder lookup",
         {{"folder:7", Fails{}}, {"default", lenient_text}},
         lenient,
         {"folder:7", "default"}},
        {"folder row without text",
         {{"folder:7", NoText{}}, {"default", lenient_text}},
         lenient,
         {"folder:7", "default"}},
        {"explicit no row",
         {{"folder:7", NoRow{}}, {"default", NoRow{}}},
         CullSettings{},
         {"folder:7", "default"}},
        {"both lookups fail",
         {{"folder:7", Fails{}}, {"default", Fails{}}},
         CullSettings{},
         {"folder:7", "default"}},
        {"damaged default row", {{"default", std::string("[]")}}, CullSettings{}, {"folder:7", "default"}},
        {"folder row with a key twice",
         {{"folder:7", settings_with("sceneGapS", "2", R"("sceneGapS":1)")}},
         CullSettings{},
         {"folder:7"}},
        {"folder row without detectTilt", {{"folder:7", std::string(kStrict)}}, strict, {"folder:7"}},
    };
    for (auto& c : cases) {
        // A new store for each case starts with an empty `asked`. The list is checked after the
        // call, so settings_of must call this very object and not a copy of it.
        FakeStore store{c.rows, {}};
        EXPECT_EQ(settings_of(7, store), c.want) << c.name;
        EXPECT_EQ(store.asked, c.asked) << c.name;
    }

    // Confirms that the expected record holds the defaults for the two keys kStrict leaves out,
    // which is what the last case relies on.
    EXPECT_TRUE(strict.detect_tilt);
    EXPECT_EQ(strict.keep_ratio, std::nullopt);
}

TEST(RecordsPackStatus, WrittenInOrder) {
    // Every key is written even when there is nothing to report: empty lists and zeros are not
    // left out.
    EXPECT_EQ(json::to_json(PackStatus::unsupported("linux-arm64")).value(),
              R"({"pack":"linux-arm64","supported":false,"ready":false,"missing":[],)"
              R"("downloadBytes":0,"diskBytes":0,"installedBytes":0,"incomplete":false})");

    PackStatus s;
    s.pack = "linux-x64";
    s.supported = true;
    s.missing = {"faces.onnx", "libonnxruntime.so"};
    // The largest unsigned 64-bit value; passing through a signed type would write it as -1.
    s.download_bytes = 18446744073709551615u;
    s.disk_bytes = 9007199254740993u; // above 2^53: exact, not through a double
    s.installed_bytes = 1;
    EXPECT_EQ(
        json::to_json(s).value(),
        R"({"pack":"linux-x64","supported":true,"ready":false,"missing":["faces.onnx","libonnxruntime.so"],)"
        R"("downloadBytes":18446744073709551615,"diskBytes":9007199254740993,"installedBytes":1,)"
        R"("incomplete":false})");
}
