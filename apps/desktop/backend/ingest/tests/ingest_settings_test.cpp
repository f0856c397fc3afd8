// The ingest settings file and its commands: what reads as a record and what counts as absent,
// the pretty file, setting a damaged file aside, the remember steps of a run start, and their
// lock; then IngestState itself.
#include "ingest/feature.hpp"
#include "ingest/settings.hpp"
#include "ingest/state.hpp"

#include "library_commands_support.hpp"

#include "kesta/base/file_text.hpp"
#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using kesta::app::ingest::IngestSettings;
using kesta::app::ingest::IngestState;
using kesta::app::ingest::RecentShow;
using kesta::app::ingest::SegmentDef;
using kesta::app::testing::Road;
namespace ai = kesta::app::ingest;

namespace {

namespace fs = std::filesystem;

// The defaults as the file holds them: 20 lines, no line break after the last.
constexpr std::string_view kGoldenDefaults = R"({
  "dests": [],
  "folderTemplate": "{showdate}_{show}/{camera}",
  "fileTemplate": "{original}",
  "studio": "",
  "copyright": "",
  "writeXmp": true,
  "verify": true,
  "eject": true,
  "autoOpen": true,
  "recent": [],
  "backupLater": true,
  "priority": true,
  "lockStars": 5,
  "splitSegments": false,
  "gapMin": 20,
  "clockOffsets": {},
  "showSegments": {},
  "bursts": true
})";

// Creates the parent folders first, so a test can start from an empty temporary directory. The
// stream is a temporary that closes at the end of its statement, so the bytes are on disk on
// return, and binary mode keeps the line breaks as given.
void put_settings_text(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A failed read becomes a marker text, so a comparison fails with a readable message instead of
// dereferencing an empty result.
std::string settings_file_text(const fs::path& path) {
    auto t = read_file_text(path);
    return t ? *t : "<unreadable>";
}

// Names of the direct entries, files and folders alike. Comparing this with {"settings.json"}
// shows that a save left no temporary beside the file. It throws when the folder does not exist.
std::set<std::string> folder_names(const fs::path& folder) {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(folder))
        out.insert(e.path().filename().string());
    return out;
}

// JSON text without the white space between its tokens.
std::string without_space(std::string_view text) {
    std::string out;
    // Inside a string everything is copied, and a backslash protects the character after it, so an
    // escaped quote does not end the string: `"a\" b": 1` becomes `"a\" b":1`, keeping the inner
    // space and dropping the outer one.
    bool in_string = false, escaped = false;
    for (char c : text) {
        if (in_string) {
            out += c;
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
        } else if (c == '"') {
            in_string = true;
            out += c;
        } else if (c != ' ' && c != '\n' && c != '\r' && c != '\t') {
            out += c;
        }
    }
    return out;
}

// One segment per start, with the number in its name too: seg_list({5}) holds a single
// SegmentDef{5, "Đoạn 5"}.
std::vector<SegmentDef> seg_list(std::initializer_list<std::int64_t> starts) {
    std::vector<SegmentDef> out;
    for (auto s : starts)
        out.push_back(SegmentDef{s, "Đoạn " + std::to_string(s)});
    return out;
}

// A road whose application has the ingest commands; the state only when asked for.
struct SettingsRoad : Road {
    // Declares the commands but opens no state, so a test can also see how they answer before
    // register_state().
    SettingsRoad() { EXPECT_TRUE(feature.declare(router)); }
    fs::path folder() const { return state->data_dir / "ingest"; }
    void register_state() { feature.open_state(folder()); }
    // Error texts come as a JSON string and are returned without quotes; any other body is
    // returned as its JSON.
    static std::string text(const Reply& r) {
        const std::string* s = r.body.as_string();
        return s ? *s : json::to_json(r.body).value();
    }

    // Built after the Road base, whose app it takes, and before the constructor body, which
    // declares its commands.
    ai::IngestFeature feature{FeatureContext(app)};
};

} // namespace

TEST(IngestSettings, ReadsTheFileWholeOrNotAtAll) {
    // Starts from the defaults and applies one change, so a row of the table names just the fields
    // that differ and also proves that the keys left out keep their defaults.
    auto with = [](auto change) {
        IngestSettings s;
        change(s);
        return std::optional<IngestSettings>(s);
    };
    const std::optional<IngestSettings> absent;
    const IngestSettings defaults;
    struct Case {
        std::string_view text;
        std::optional<IngestSettings> want;
    };
    // The rows fix the line between a record and no record. Unknown keys are skipped and a
    // repeated key inside a map keeps its last value, but a repeated field of a record makes the
    // whole file absent. Numbers must be written as integers: 2e1 equals 20 and is still refused.
    // A recent entry may lack any field, while a segment without its name is refused.
    const Case cases[] = {
        {"{}", defaults},
        {" \t\r\n{}\n ", defaults},
        {R"({"dests":["/a"]})", with([](auto& s) { s.dests = {"/a"}; })},
        {R"({"gapMin":45})", with([](auto& s) { s.gap_min = 45; })},
        {R"({"gapMin":4294967295,"lockStars":255})", with([](auto& s) {
             // The largest values the two fields can hold, 32 and 8 bits wide; the row with
             // lockStars 256 is one step past the end.
             s.gap_min = 4294967295u;
             s.lock_stars = 255;
         })},
        {R"({"future":{"x":[1,null]},"verify":false})", with([](auto& s) { s.verify = false; })},
        {R"({"clockOffsets":{"A7":5,"A7":-9}})", with([](auto& s) { s.clock_offsets = {{"A7", -9}}; })},
        {R"({"recent":[{}]})", with([](auto& s) { s.recent = {RecentShow{}}; })},
        {R"({"recent":[{"show":"Cưới An","atMs":-3,"x":1}]})",
         with([](auto& s) { s.recent = {RecentShow{"Cưới An", "", -3}}; })},
        {R"({"showSegments":{"An":[{"name":"Lễ","startMs":7}]}})",
         with([](auto& s) { s.show_segments = {{"An", {SegmentDef{7, "Lễ"}}}}; })},
        {R"({"lockStars":256})", absent},
        {R"({"gapMin":-1})", absent},
        {R"({"gapMin":20.5})", absent},
        {R"({"gapMin":2e1})", absent},
        {R"({"studio":null})", absent},
        {R"({"verify":"yes"})", absent},
        {R"({"eject":true,"eject":true})", absent},
        {R"({"recent":[{"show":"a","show":"a"}]})", absent},
        {R"({"recent":[null]})", absent},
        {R"({"clockOffsets":{"A7":1.5}})", absent},
        {R"({"showSegments":{"An":[{"startMs":7}]}})", absent},
        {R"({} x)", absent},
        {R"({}{})", absent},
        {"", absent},
        {" \n", absent},
        {"[]", absent},
    };
    for (const auto& c : cases) {
        // A new folder for each row, so no file of an earlier case can be read by a later one.
        TempDir dir;
        put_settings_text(ai::settings_path(dir.path()), c.text);
        EXPECT_EQ(ai::load_settings(dir.path()), c.want) << c.text;
        // A reader never changes the file.
        EXPECT_EQ(settings_file_text(ai::settings_path(dir.path())), c.text);
    }
    TempDir dir;
    EXPECT_EQ(ai::load_settings(dir.path()), absent) << "no file";
    // Makes a directory at the path of the settings file itself. The load has to answer absent
    // here, not throw.
    fs::create_directories(ai::settings_path(dir.path()));
    EXPECT_EQ(ai::load_settings(dir.path()), absent) << "a folder in its place";
}

TEST(IngestSettings, SavesThePrettyFileThroughAUniqueTemporary) {
    TempDir dir;
    // Neither level exists yet, so the save has to create both.
    const fs::path folder = dir / "data" / "ingest";
    ASSERT_TRUE(ai::save_settings(folder, IngestSettings{}));
    const std::string text = settings_file_text(ai::settings_path(folder));
    EXPECT_EQ(text, kGoldenDefaults);
    // 20 lines have 19 line breaks because the last line ends without one.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 19);
    EXPECT_EQ(folder_names(folder), std::set<std::string>{"settings.json"});

    // Maps in byte order of their keys, texts with their escapes, and the compact form is the
    // file without its white space.
    IngestSettings s;
    // The value holds real quotes, a real line break and one backslash, all of which have to be
    // escaped in the file.
    s.studio = "Ảnh \"Bình\"\n\\";
    s.dests = {"/media/a", "/mnt/b"};
    // The keys are given out of order on purpose. In UTF-8 "A" is 0x41, "b" is 0x62 and "Ä" begins
    // with 0xC3, so byte order is A, b, Ä, where an alphabetical order would put Ä next to A.
    s.clock_offsets = {{"Ä", 1}, {"b", -2}, {"A", 3}};
    s.show_segments = {{"Tiệc", seg_list({5, 9})}, {"An", {}}};
    s.recent = {RecentShow{"An", "Bình", 12}};
    ASSERT_TRUE(ai::save_settings(folder, s));
    const std::string saved = settings_file_text(ai::settings_path(folder));
    EXPECT_LT(saved.find("\"A\": 3"), saved.find("\"b\": -2"));
    EXPECT_LT(saved.find("\"b\": -2"), saved.find("\"Ä\": 1"));
    EXPECT_NE(saved.find(R"("studio": "Ảnh \"Bình\"\n\\")"), std::string::npos) << saved;
    // An empty list stays on one line. The comma follows because "Tiệc" comes after "An" in byte
    // order.
    EXPECT_NE(saved.find("\"An\": [],"), std::string::npos) << saved;
    EXPECT_EQ(saved.back(), '}');
    EXPECT_EQ(ai::load_settings(folder), s);
    // Ties the two writers together: the compact JSON must have the same keys, order and escapes
    // as the pretty file.
    EXPECT_EQ(json::to_json(s).value(), without_space(saved));
    EXPECT_EQ(folder_names(folder), std::set<std::string>{"settings.json"});
}

TEST(IngestSettings, AnExtraKeyReadsAndIsGoneAfterTheNextSave) {
    TempDir dir;
    put_settings_text(ai::settings_path(dir.path()), R"({"gapMin":45,"newer":{"a":1}})");
    auto loaded = ai::load_settings(dir.path());
    ASSERT_TRUE(loaded);
    // The loaded record has no place for "newer", so writing it back drops that key while gapMin
    // 45 survives.
    ASSERT_TRUE(ai::save_settings(dir.path(), *loaded));
    const std::string text = settings_file_text(ai::settings_path(dir.path()));
    EXPECT_EQ(text.find("newer"), std::string::npos);
    EXPECT_NE(text.find("\"gapMin\": 45"), std::string::npos);
    // An unknown key is not damage, so nothing is set aside.
    EXPECT_FALSE(fs::exists(dir / "settings.json.bad"));
}

TEST(IngestSettings, AFileThatDoesNotReadIsKeptAsBadByTheNextSave) {
    TempDir dir;
    const fs::path file = ai::settings_path(dir.path());
    const fs::path bad = dir / "settings.json.bad";
    // A .bad file from before is already there, to show that the newer damaged file takes its
    // place.
    put_settings_text(bad, "older");
    put_settings_text(file, R"({"lockStars":256,"dests":["/studio/raw"]})");
    // One value out of range, 256 for lockStars, is enough to lose the whole record, including the
    // valid dests.
    EXPECT_FALSE(ai::load_settings(dir.path()));

    ::testing::internal::CaptureStderr();
    ASSERT_TRUE(ai::save_settings(dir.path(), IngestSettings{}));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[ingest] settings.json unreadable, kept as settings.json.bad\n"), std::string::npos)
        << err;
    // The damaged file is kept byte for byte, so the dests that could not be loaded can still be
    // recovered by hand.
    EXPECT_EQ(settings_file_text(bad), R"({"lockStars":256,"dests":["/studio/raw"]})");
    EXPECT_EQ(settings_file_text(file), kGoldenDefaults);

    // A good file is simply replaced, and a missing one is no damage.
    ::testing::internal::CaptureStderr();
    // One capture spans two saves, the first over a readable file and the second over none; both
    // must stay silent. The .bad file is removed in between so that the last check would notice a
    // new one.
    ASSERT_TRUE(ai::save_settings(dir.path(), IngestSettings{}));
    fs::remove(file);
    fs::remove(bad);
    ASSERT_TRUE(ai::save_settings(dir.path(), IngestSettings{}));
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
    EXPECT_FALSE(fs::exists(bad));
}

TEST(IngestSettings, AFailedSaveAnswersTheSystemErrorAndTheRunGoesOn) {
    TempDir dir;
    put_settings_text(dir / "plain", "x");
    // Its folder is a file: nothing can be created under it.
    IngestState state(dir / "plain" / "ingest");
    auto r = ai::replace_settings(state, IngestSettings{});
    ASSERT_FALSE(r);
    // This is the Linux wording and number for ENOTDIR, so the expectation is tied to that
    // platform.
    EXPECT_EQ(r.error().text(), "Not a directory (os error 20)");
    // Unlike replace_settings, the remember steps hand back no error to check here. They must
    // simply return, so that a run can start even though its settings cannot be saved.
    ai::remember_show(state, "An", "");
    ai::remember_run(state, "A7", 5, "An", seg_list({1}));
    EXPECT_EQ(settings_file_text(dir / "plain"), "x");
}

TEST(IngestSettings, CommandsAnswerNotReadyUntilTheStateIsRegistered) {
    SettingsRoad road;
    EXPECT_EQ(SettingsRoad::text(road.call("ingest_get_settings", "{}")), "ingest not ready");
    EXPECT_EQ(SettingsRoad::text(road.call("ingest_set_settings", R"({"settings":{}})")), "ingest not ready");
    // The argument is read first.
    EXPECT_EQ(SettingsRoad::text(road.call("ingest_set_settings", R"({"settings":{"gapMin":-1}})")),
              "invalid args `settings` for command `ingest_set_settings`: invalid value: integer `-1`, "
              "expected u32");
    // Refused calls must not create the ingest folder as a side effect.
    EXPECT_FALSE(fs::exists(road.folder()));
}

TEST(IngestSettings, CommandsReadAndReplaceTheWholeFile) {
    SettingsRoad road;
    road.register_state();
    const fs::path file = road.folder() / "settings.json";

    // With no file the command answers the defaults, and reading does not create the folder.
    Reply fresh = road.call("ingest_get_settings", "{}");
    ASSERT_TRUE(fresh.ok) << SettingsRoad::text(fresh);
    EXPECT_EQ(fresh.body, json::to_value(IngestSettings{}).value());
    EXPECT_FALSE(fs::exists(road.folder()));

    Reply saved =
        road.call("ingest_set_settings", std::string(R"({"settings":)") + std::string(kGoldenDefaults) + "}");
    ASSERT_TRUE(saved.ok) << SettingsRoad::text(saved);
    EXPECT_TRUE(saved.body.is_null());
    EXPECT_EQ(folder_names(road.folder()), std::set<std::string>{"settings.json"});
    EXPECT_EQ(settings_file_text(file), kGoldenDefaults);

    // Nothing of the stored file is merged in; a key given twice in the call keeps its last value.
    ASSERT_TRUE(ai::save_settings(road.folder(), [] {
        IngestSettings s;
        s.clock_offsets = {{"A7", 3}};
        return s;
    }()));
    // gapMin is first 1, then 45, and 45 wins. The same repetition inside the settings file would
    // make that file count as absent, so the command argument is read more leniently than the
    // file.
    ASSERT_TRUE(
        road.call("ingest_set_settings", R"({"settings":{"gapMin":1,"gapMin":45,"verify":false}})").ok);
    IngestSettings want;
    want.gap_min = 45;
    want.verify = false;
    EXPECT_EQ(ai::load_settings(road.folder()), want);
    Reply got = road.call("ingest_get_settings", "{}");
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.body, json::parse_value(settings_file_text(file)).value());

    // A bad argument leaves the file as it is.
    const std::string before = settings_file_text(file);
    for (const auto& [args, want_text] : std::vector<std::pair<std::string, std::string>>{
             {R"({"settings":{"lockStars":300}})",
              "invalid args `settings` for command `ingest_set_settings`: invalid value: integer `300`, "
              "expected u8"},
             {R"({"settings":{"studio":null}})", "invalid args `settings` for command `ingest_set_settings`: "
                                                 "invalid type: null, expected a string"},
             {R"({"settings":[]})", "invalid args `settings` for command `ingest_set_settings`: invalid "
                                    "type: sequence, expected struct "
                                    "IngestSettings"},
             {R"({})",
              "invalid args `settings` for command `ingest_set_settings`: command ingest_set_settings "
              "missing required key settings"},
         }) {
        EXPECT_EQ(SettingsRoad::text(road.call("ingest_set_settings", args)), want_text) << args;
        EXPECT_EQ(settings_file_text(file), before);
    }

    // A file that does not read is kept aside by the next set, with its line.
    put_settings_text(file, R"({"lockStars":256})");
    ::testing::internal::CaptureStderr();
    // An empty settings object is valid and stands for the defaults, hence the golden text
    // expected in the file below.
    ASSERT_TRUE(road.call("ingest_set_settings", R"({"settings":{}})").ok);
    EXPECT_NE(::testing::internal::GetCapturedStderr().find(
                  "[ingest] settings.json unreadable, kept as settings.json.bad"),
              std::string::npos);
    EXPECT_EQ(settings_file_text(road.folder() / "settings.json.bad"), R"({"lockStars":256})");
    EXPECT_EQ(settings_file_text(file), kGoldenDefaults);
}

TEST(IngestSettings, ASetThatCannotSaveAnswersTheErrorText) {
    SettingsRoad road;
    // Puts a plain file where the ingest folder belongs, before the state is opened over that
    // path. Opening still succeeds, and the trouble shows up at the first save.
    put_settings_text(road.folder(), "not a folder");
    road.register_state();
    EXPECT_EQ(SettingsRoad::text(road.call("ingest_set_settings", R"({"settings":{}})")),
              "Not a directory (os error 20)");
    // Reading is not affected by the failed save: a file that cannot be loaded counts as absent,
    // so the defaults come back.
    Reply got = road.call("ingest_get_settings", "{}");
    ASSERT_TRUE(got.ok);
    EXPECT_EQ(got.body, json::to_value(IngestSettings{}).value());
}

TEST(IngestState, RememberShowTrimsMovesToTheFrontAndKeepsTwenty) {
    TempDir dir;
    IngestState state(dir.path());
    // The client is wrapped in a no-break space and a tab, so trimming has to cover more than the
    // plain space.
    ai::remember_show(state, "  Cưới An  ", "\u00a0Bình\t");
    auto s = ai::load_settings(dir.path());
    ASSERT_TRUE(s);
    ASSERT_EQ(s->recent.size(), 1u);
    EXPECT_EQ(s->recent[0].show, "Cưới An");
    EXPECT_EQ(s->recent[0].client, "Bình");
    // The stamp is in milliseconds since the epoch; a value in seconds would be about a thousand
    // times smaller and fail here.
    EXPECT_GT(s->recent[0].at_ms, 1'600'000'000'000);

    IngestSettings r;
    // apply_show works on a record in memory with the time passed in, so order and stamps can be
    // checked without a file or a clock.
    ai::apply_show(r, "Cưới An", "Bình", 1);
    ai::apply_show(r, "Lễ", "", 2);
    // Trimmed, this matches the first show, so its entry moves to the front with the new client
    // and time instead of becoming a third one.
    ai::apply_show(r, " Cưới An", "Chi", 3);
    ASSERT_EQ(r.recent.size(), 2u);
    EXPECT_EQ(r.recent[0], (RecentShow{"Cưới An", "Chi", 3}));
    EXPECT_EQ(r.recent[1], (RecentShow{"Lễ", "", 2}));
    // Byte-wise, case-sensitive.
    ai::apply_show(r, "cưới an", "", 4);
    EXPECT_EQ(r.recent.size(), 3u);

    IngestSettings full;
    // Fills the list with show 0 to show 19. Adding "new" makes 21, and the oldest, show 0, falls
    // off the end, which leaves show 1 last.
    for (int i = 0; i < 20; ++i)
        ai::apply_show(full, "show " + std::to_string(i), "", i);
    ai::apply_show(full, "new", "", 20);
    ASSERT_EQ(full.recent.size(), 20u);
    EXPECT_EQ(full.recent.front().show, "new");
    EXPECT_EQ(full.recent.back().show, "show 1");
}

TEST(IngestState, RememberRunKeepsOffsetsAndSegmentsAsTheRunSays) {
    IngestSettings base;
    base.clock_offsets = {{"A7", 30}, {"R5", -4}};
    base.show_segments = {{"Old", seg_list({100})}};
    // The first four fields are the input of apply_run; `offsets` and `shows` are what the record
    // must hold afterwards.
    struct Case {
        const char* what;
        std::optional<std::string> camera;
        std::int64_t offset;
        std::vector<SegmentDef> segments;
        std::map<std::string, std::int64_t> offsets;
        std::set<std::string> shows;
    };
    // The offset is the new value, not an addition: A7 goes from 30 to -60. Zero removes the
    // entry, and a missing or empty camera changes nothing. Camera names are not trimmed, unlike
    // show names, so " A7" with 0 leaves "A7" alone. "New" is stored just when the run has
    // segments.
    const Case cases[] = {
        {"offset set", "Z9", 7, {}, {{"A7", 30}, {"R5", -4}, {"Z9", 7}}, {"Old"}},
        {"offset replaced", "A7", -60, {}, {{"A7", -60}, {"R5", -4}}, {"Old"}},
        {"offset 0 removes", "A7", 0, {}, {{"R5", -4}}, {"Old"}},
        {"no camera", std::nullopt, 9, {}, {{"A7", 30}, {"R5", -4}}, {"Old"}},
        {"empty camera", "", 9, {}, {{"A7", 30}, {"R5", -4}}, {"Old"}},
        {"names untrimmed", " A7", 0, {}, {{"A7", 30}, {"R5", -4}}, {"Old"}},
        {"segments stored", std::nullopt, 0, seg_list({5}), {{"A7", 30}, {"R5", -4}}, {"Old", "New"}},
    };
    for (const auto& c : cases) {
        IngestSettings s = base;
        ai::apply_run(s, c.camera, c.offset, "New", c.segments);
        EXPECT_EQ(s.clock_offsets, c.offsets) << c.what;
        std::set<std::string> shows;
        for (const auto& [k, _] : s.show_segments)
            shows.insert(k);
        EXPECT_EQ(shows, c.shows) << c.what;
    }

    // 31 shows: the earliest first segment goes (an empty list counts as 0, ties by key order);
    // without segments nothing is trimmed at all.
    auto thirty = [] {
        // Shows s10 to s39 with first segments at 1000 to 1029. Starting the names at 10 gives
        // them all two digits, so their key order is also their time order.
        IngestSettings s;
        for (int i = 0; i < 30; ++i)
            s.show_segments["s" + std::to_string(10 + i)] = seg_list({1000 + i});
        return s;
    };
    IngestSettings s = thirty();
    s.show_segments["extra"] = seg_list({1});
    // 31 shows are already one too many, yet a run without segments stores and trims nothing.
    ai::apply_run(s, std::nullopt, 0, "New", {});
    EXPECT_EQ(s.show_segments.size(), 31u);
    // Storing "New" makes 32, so two have to go in one call: "extra", which starts at 1, then
    // "s10" at 1000.
    ai::apply_run(s, std::nullopt, 0, "New", seg_list({2000}));
    EXPECT_EQ(s.show_segments.size(), 30u);
    EXPECT_FALSE(s.show_segments.contains("extra"));
    EXPECT_FALSE(s.show_segments.contains("s10"));
    EXPECT_TRUE(s.show_segments.contains("New"));

    s = thirty();
    // -5 is the earliest start of the 31, so the show just added is the one dropped.
    ai::apply_run(s, std::nullopt, 0, "Early", seg_list({-5}));
    EXPECT_EQ(s.show_segments.size(), 30u);
    EXPECT_FALSE(s.show_segments.contains("Early")) << "the new show itself may go";

    // Equal starts: an empty list counts as 0, and the first in key order goes.
    s = thirty();
    // Takes two shows out and puts two in that both count as 0, so the total is 30 again. "New"
    // makes 31, and "a-zero" goes before "b-empty" by key order.
    s.show_segments.erase("s10");
    s.show_segments.erase("s11");
    s.show_segments["b-empty"] = {};
    s.show_segments["a-zero"] = seg_list({0});
    ai::apply_run(s, std::nullopt, 0, "New", seg_list({3000}));
    EXPECT_EQ(s.show_segments.size(), 30u);
    EXPECT_FALSE(s.show_segments.contains("a-zero"));
    EXPECT_TRUE(s.show_segments.contains("b-empty"));
    // At 31 again, the empty list still counts as 0 and goes before "s12", which starts at 1002.
    ai::apply_run(s, std::nullopt, 0, "Newer", seg_list({3001}));
    EXPECT_FALSE(s.show_segments.contains("b-empty"));
    EXPECT_TRUE(s.show_segments.contains("s12"));
}

// Updates at the same moment each load, change and save under one lock: none is lost, and a
// reader never meets a file that counts as absent.
TEST(IngestState, ConcurrentUpdatesLoseNothing) {
    TempDir dir;
    IngestState state(dir.path());
    // The file must exist before the reader starts, or its first loads would count as absent
    // without any fault in the updates.
    ASSERT_TRUE(ai::save_settings(dir.path(), IngestSettings{}));
    constexpr int kThreads = 32;
    std::atomic<bool> done{false};
    std::atomic<int> absent_reads{0};
    std::thread reader([&] {
        // The reader goes straight to the file and does not take the state's lock, so it sees a
        // whole record at every moment only if a save replaces the file in one step.
        while (!done)
            if (!ai::load_settings(dir.path()))
                ++absent_reads;
    });
    std::vector<std::thread> writers;
    for (int i = 0; i < kThreads; ++i)
        writers.emplace_back([&state, i] {
            const std::string n = std::to_string(i);
            ai::remember_show(state, "show " + n, "client " + n);
            // The offset is i + 1 because 0 would remove the camera's entry instead of storing it.
            ai::remember_run(state, "cam " + n, i + 1, "show " + n, {});
        });
    for (auto& t : writers)
        t.join();
    // Set after all writers have joined, so the reader covers the whole time of the updates.
    done = true;
    reader.join();

    EXPECT_EQ(absent_reads.load(), 0);
    auto s = ai::load_settings(dir.path());
    ASSERT_TRUE(s);
    // 32 shows were remembered and the list keeps 20; which ones remain depends on the order of
    // the threads.
    ASSERT_EQ(s->recent.size(), 20u);
    std::set<std::string> shows;
    for (std::size_t i = 0; i < s->recent.size(); ++i) {
        shows.insert(s->recent[i].show);
        if (i > 0) {
            // Newest first must hold across threads too, so the stamps have to follow the order in
            // which the updates were saved.
            EXPECT_GE(s->recent[i - 1].at_ms, s->recent[i].at_ms);
        }
    }
    EXPECT_EQ(shows.size(), 20u);
    // Offsets have no cap, so this is where a lost update would show: all 32 cameras must be there
    // with their own values.
    ASSERT_EQ(s->clock_offsets.size(), static_cast<std::size_t>(kThreads));
    for (int i = 0; i < kThreads; ++i)
        EXPECT_EQ(s->clock_offsets["cam " + std::to_string(i)], i + 1);
    EXPECT_EQ(folder_names(dir.path()), std::set<std::string>{"settings.json"});
}

TEST(IngestState, ALockStaysUsableWhenItsHolderFails) {
    IngestState state("/nowhere/ingest");
    // The exception leaves the block while the lock is held. Unwinding destroys the guard and so
    // releases the lock, but the entry added before the throw stays.
    EXPECT_THROW(
        {
            auto running = state.running.lock();
            ai::Running run;
            run.root = "/media/u/CARD";
            running->emplace(run.root, std::move(run));
            throw std::runtime_error("the holder fails");
        },
        std::runtime_error);
    // Asks from another thread with a time limit, so a lock that is still held is reported as a
    // failed wait.
    auto next = std::async(std::launch::async, [&] { return state.running.lock()->size(); });
    ASSERT_EQ(next.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    // The holder's half-finished work is not rolled back: its one entry is visible to the next
    // holder.
    EXPECT_EQ(next.get(), 1u);
}

TEST(IngestState, RegistersOnceOverAnAbsoluteFolder) {
    SettingsRoad road;
    // A relative folder is refused and leaves no state, so a later call with an absolute one can
    // still register.
    road.feature.open_state("ingest");
    EXPECT_FALSE(road.feature.state());
    road.register_state();
    auto state = road.feature.state();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->folder(), road.folder());
    EXPECT_EQ(state->store.folder(), road.folder());
    // The first successful opening wins. A second folder is ignored and the same state object
    // stays, so pointers handed out earlier remain current.
    road.feature.open_state("/elsewhere/ingest");
    EXPECT_EQ(road.feature.state(), state);

    // Card roots compare as paths in the scan cache, as exact text in the running registry.
    state->scans.lock()->emplace("/media/u/CARD/", ::kesta::ingest::card::CardInfo{});
    // As a path the doubled slash means nothing, so this finds the entry stored above.
    EXPECT_TRUE(state->scans.lock()->contains("/media/u//CARD/"));
    state->running.lock()->emplace("/media/u/CARD", ai::Running{});
    // Here one trailing slash makes a different key, so callers of the running registry must use
    // the same spelling of the root throughout.
    EXPECT_FALSE(state->running.lock()->contains("/media/u/CARD/"));
}
