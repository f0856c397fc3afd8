// The culling results and settings over a real library: a folder tree (the root, a/, a/b/) whose
// rows are written from records built here, the scope narrowed after the analyses, rows that do
// not read, decisions on companions and the settings commands through the command road.
#include "cull/feature.hpp"
#include "cull/results.hpp"

#include "library_commands_support.hpp"

#include "kesta/core/library.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::kSwitched;
using kesta::app::testing::Road;
namespace fs = std::filesystem;

// Named, not anonymous: test sources are compiled in batches.
namespace cull_results_test {

// A shot of a burst: one camera, the same look, its capture time in seconds.
cull::measure::PhotoMeasures burst_shot(std::int64_t at_s, std::uint64_t look) {
    cull::measure::PhotoMeasures m;
    // Seconds become milliseconds, so a shot at 1000 is stored as 1,000,000, the value a later
    // test expects back as capturedAtMs.
    m.exif.captured_at_ms = at_s * 1000;
    m.exif.camera_make = "Zelvik";
    m.exif.camera_model = "Z1";
    // Both hashes get the same value, so two shots given one look match exactly by hash and differ
    // in capture time alone.
    m.metrics.hashes = {look, look};
    m.edge = 1440;
    return m;
}

// The tree: r1 r2 r3 at the root, a1 a2 and the raw p (with its JPEG and HEIF) in a/, b1 b2 in a/b/.
struct TreeRig {
    // Items come before rows, because store() looks each id up in ids and throws for a path that
    // is not there yet. The members below, the hooks included, are already built when this body
    // runs.
    TreeRig() {
        folder = lib.add_folder("/shoot");
        for (const char* rel : {"r1.jpg", "r2.jpg", "r3.jpg", "a/a1.jpg", "a/a2.jpg", "a/p.cr3", "a/p.jpg",
                                "a/p.heic", "a/b/b1.jpg", "a/b/b2.jpg"}) {
            const auto id = lib.add_item({.name = fs::path(rel).filename().string(), .folder_id = folder});
            // add_item is given the bare file name, so the path under the folder is written
            // straight into the row. Without it the items would not be spread over a/ and a/b/,
            // and the narrowed scopes would have nothing to tell apart.
            lib.exec("UPDATE items SET rel_path = '" + std::string(rel) +
                     "' WHERE id = " + std::to_string(id));
            ids[rel] = id;
        }
        // r1 and a1 are one burst across the root and a/; r2 and r3 one wholly at the root.
        store("r1.jpg", cull::measure::to_facts_json(burst_shot(1000, 0xF0F0)));
        // One second after r1 with the same look, which makes the two a burst although they lie in
        // different directories.
        store("a/a1.jpg", cull::measure::to_facts_json(burst_shot(1001, 0xF0F0)));
        store("r2.jpg", cull::measure::to_facts_json(burst_shot(5000, 0x0F0F)));
        store("r3.jpg", cull::measure::to_facts_json(burst_shot(5001, 0x0F0F)));
        // An empty object still reads as measures in which nothing is known: a2 counts as measured
        // but joins no group.
        store("a/a2.jpg", "{}");
        // The row goes to the raw file, the primary of the shot. Its JPEG and HEIF get none and
        // must not show up as unmeasured.
        store("a/p.cr3", cull::measure::to_facts_json(burst_shot(9000, 0x1234)));
        // Two ways for a row not to read: here a key given twice, and below a complete record with
        // one character after its end.
        store("a/b/b1.jpg", R"({"edge":1,"edge":2})");
        store("a/b/b2.jpg", cull::measure::to_facts_json(burst_shot(9500, 0x4321)) + "x");
    }
    // Without a blob argument the row has no embedding at all, while an empty vector passed in is
    // an embedding of zero bytes. The embedding test needs that difference. The function returns
    // void because ASSERT_TRUE needs it, so a failed store ends this call and not the test.
    void store(const std::string& rel, std::string facts,
               std::optional<std::vector<std::uint8_t>> blob = {}) {
        const core::cull::CullRow row{ids.at(rel), 1, 0, "m", std::move(facts), std::move(blob)};
        ASSERT_TRUE(lib->cull().set_cull_rows(std::span(&row, 1)));
    }
    // Asks through the rig's hooks, so each listing of the library is counted and a test can swap
    // the hook to make one fail.
    Result<CullResults, std::string> get(std::string_view sub_dir, bool recursive) {
        return results(*lib.lib, folder, sub_dir, recursive, std::nullopt, hooks);
    }
    // Keeps the order of the answer, so comparing with a list of ids checks the order of the
    // photos as well as which ones are there.
    std::vector<std::int64_t> photo_ids(const CullResults& r) {
        std::vector<std::int64_t> out;
        for (const auto& p : r.photos)
            out.push_back(p.item_id);
        return out;
    }
    std::int64_t id(const std::string& rel) const { return ids.at(rel); }

    core::testing::TestLibrary lib;
    std::int64_t folder = 0;
    std::map<std::string, std::int64_t> ids;
    int listings = 0;
    // Counts the listing, then passes it on to the real library. The lambda holds this, so a rig
    // must not be copied or moved after it is built.
    ResultsHooks hooks{[this](core::Library& l, std::int64_t f, std::string_view dir, bool rec) {
        ++listings;
        return l.cull().cull_photos(f, dir, rec);
    }};
};

} // namespace cull_results_test

using namespace cull_results_test;

TEST(ResultsAssembly, TheWholeTreeIsAskedOnceAndRowsThatDoNotReadAreNotMeasured) {
    TreeRig rig;
    // Four spellings of the folder's root. Each must be recognised as the whole tree, for
    // otherwise the scope would be listed a second time.
    for (const char* sub : {"", "/", "//", "\\"}) {
        SCOPED_TRACE(sub);
        rig.listings = 0;
        auto r = rig.get(sub, true);
        ASSERT_TRUE(r) << r.error();
        // With the root asked recursively, the tree and the scope are the same list, so one
        // listing serves both.
        EXPECT_EQ(rig.listings, 1);
        // b1 (a repeated key) and b2 (text after the object) are not measured; "{}" is.
        EXPECT_EQ(rig.photo_ids(*r),
                  (std::vector<std::int64_t>{rig.id("a/a1.jpg"), rig.id("a/a2.jpg"), rig.id("a/p.cr3"),
                                             rig.id("r1.jpg"), rig.id("r2.jpg"), rig.id("r3.jpg")}));
        EXPECT_EQ(r->not_measured, 2u) << "shots, not files: p's companions count for nothing";
        // The groups are r1 with a1 and r2 with r3. The raw p is far from both in time and look,
        // and a2 has nothing to be compared by.
        ASSERT_EQ(r->groups.size(), 2u);
        EXPECT_EQ(r->groups[0].kind, cull::analysis::GroupKind::Burst);
    }
}

TEST(ResultsAssembly, TheScopeNarrowsTheAnswerNotTheAnalyses) {
    TreeRig rig;
    auto whole = rig.get("", true);
    ASSERT_TRUE(whole);
    // Gives no value for a photo that is not in the answer, so a missing photo cannot pass for one
    // of rank 0.
    const auto rank_of = [](const CullResults& r, std::int64_t id) {
        for (const auto& p : r.photos)
            if (p.item_id == id)
                return std::optional<std::uint32_t>(p.group_rank);
        return std::optional<std::uint32_t>();
    };

    // The root alone: its shots, while the bursts are still found over the tree.
    auto root = rig.get("", false);
    ASSERT_TRUE(root);
    EXPECT_EQ(rig.photo_ids(*root),
              (std::vector<std::int64_t>{rig.id("r1.jpg"), rig.id("r2.jpg"), rig.id("r3.jpg")}));
    // The burst of r1 and a1 stays because r1 is in scope, even though a1 is not among the photos.
    EXPECT_EQ(root->groups.size(), 2u);
    // The two rows that do not read are in a/b/, outside this scope, so they are not counted here.
    EXPECT_EQ(root->not_measured, 0u);

    // a/: the burst across the root keeps its a/ member with its rank; the root's own burst goes.
    auto a = rig.get("a", true);
    ASSERT_TRUE(a);
    EXPECT_EQ(rig.photo_ids(*a),
              (std::vector<std::int64_t>{rig.id("a/a1.jpg"), rig.id("a/a2.jpg"), rig.id("a/p.cr3")}));
    ASSERT_EQ(a->groups.size(), 1u);
    // The group is cut down to its members in scope, and one left over is enough to keep it.
    EXPECT_EQ(a->groups[0].item_ids, std::vector<std::int64_t>{rig.id("a/a1.jpg")});
    // The rank is the one given among all members of the burst. Ranking again after the cut would
    // make a lone member look like the best of its group.
    EXPECT_EQ(rank_of(*a, rig.id("a/a1.jpg")), rank_of(*whole, rig.id("a/a1.jpg")));
    EXPECT_EQ(a->not_measured, 2u);
    // One listing for the whole tree, then two each for the root alone and for a/: the tree for
    // the analyses and the scope for the answer, 1 + 2 + 2.
    EXPECT_EQ(rig.listings, 5);
}

TEST(ResultsAssembly, DecisionsOfCompanionsAndStoredRowsOfChangedFiles) {
    TreeRig rig;
    auto shots = rig.lib->cull().cull_photos(rig.folder, "a", false);
    ASSERT_TRUE(shots);
    // The iterator points into the shots listed above, so that list has to live as long as p is
    // used.
    const auto p =
        std::ranges::find_if(*shots, [&](const auto& s) { return s.primary.id == rig.id("a/p.cr3"); });
    ASSERT_NE(p, shots->end());
    ASSERT_EQ(p->companions.size(), 2u);
    // The decision is put on the second companion and not on the raw file, so it reaches the
    // answer only if companions are looked at too.
    ASSERT_TRUE(rig.lib->cull().set_cull_decisions(std::span(&p->companions[1].id, 1), "reject"));
    const auto r1 = rig.id("r1.jpg");
    ASSERT_TRUE(rig.lib->cull().set_cull_decisions(std::span(&r1, 1), "keep"));
    // A file changed since it was measured is still reported from its row.
    rig.lib.exec("UPDATE items SET size = 777, mtime_ms = 777 WHERE id = " + std::to_string(r1));
    auto r = rig.get("", true);
    ASSERT_TRUE(r);
    // The map holds pointers into the answer's photos, so the answer must stay alive and unchanged
    // while they are used.
    std::map<std::int64_t, const PhotoResult*> by_id;
    for (const auto& photo : r->photos)
        by_id[photo.item_id] = &photo;
    ASSERT_TRUE(by_id.contains(rig.id("a/p.cr3")));
    EXPECT_EQ(by_id[rig.id("a/p.cr3")]->decision, "reject");
    EXPECT_EQ(by_id[rig.id("a/p.cr3")]->companion_ids,
              (std::vector<std::int64_t>{p->companions[0].id, p->companions[1].id}));
    ASSERT_TRUE(by_id.contains(r1));
    EXPECT_EQ(by_id[r1]->decision, "keep");
    // The time comes from the stored facts, 1000 s as milliseconds, and not from the 777 just
    // written to the item.
    EXPECT_EQ(by_id[r1]->captured_at_ms, 1'000'000);
    EXPECT_EQ(by_id[rig.id("r2.jpg")]->decision, std::nullopt);
}

// Each of the four library reads failing ends the call with its text alone: no part of an answer.
TEST(ResultsAssembly, ALibraryErrorIsTheAnswer) {
    const auto broken = core::CoreError::sqlite("disk I/O error");
    const struct {
        std::string what;
        int failing_listing; // 1: the tree's, 2: the scope's
        std::string table;   // replaced by a view that cannot be read as the table
    } cases[] = {
        {"the tree's listing", 1, ""},
        {"the scope's listing", 2, ""},
        {"the rows", 0, "cull_analysis"},
        {"the decisions", 0, "cull_decisions"},
    };
    // A failing_listing of 0 never matches, since the count is raised before it is compared and so
    // starts at 1. Those cases break a table instead.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TreeRig rig;
        rig.hooks.cull_photos =
            [&rig, &c, &broken](core::Library& l, std::int64_t f, std::string_view dir,
                                bool rec) -> Result<std::vector<core::cull::CullPhoto>, core::CoreError> {
            if (++rig.listings == c.failing_listing)
                return fail(broken);
            return l.cull().cull_photos(f, dir, rec);
        };
        // This must come after the rig is built, because its constructor still writes rows to the
        // real table. The view has the right name but none of the columns, so the read itself
        // fails.
        if (!c.table.empty())
            rig.lib.exec("DROP TABLE " + c.table + "; CREATE VIEW " + c.table + " AS SELECT 1 AS unused");
        // The scope has to be a subfolder: for the root there would be one listing, and the case
        // where the second fails would never fail.
        auto r = rig.get("a", true);
        ASSERT_FALSE(r);
        // The injected error is known word for word. For a broken table the rest of the text is
        // SQLite's own, so just the prefix is compared.
        if (c.table.empty())
            EXPECT_EQ(r.error(), "sqlite: disk I/O error");
        else
            EXPECT_TRUE(r.error().starts_with("sqlite: ")) << r.error();
    }
}

TEST(ResultsAssembly, EmbeddingBlobsOfUnusableLengthAreNoEmbedding) {
    // Two shots that look alike by their hashes; two orthogonal embeddings keep them apart.
    const auto blob_of = [](std::vector<float> values) {
        // Four bytes for each float, in the machine's own byte order: {1, 0} becomes 8 bytes.
        std::vector<std::uint8_t> out(values.size() * 4);
        std::memcpy(out.data(), values.data(), out.size());
        return out;
    };
    // Six bytes are not a whole number of floats and zero bytes hold none, so in both cases the
    // equal hashes decide and the pair is one group. In the last case the product is 1*0 + 0*1 =
    // 0, and the embeddings overrule the hashes.
    const struct {
        std::string what;
        std::vector<std::uint8_t> first, second;
        std::size_t groups;
    } cases[] = {
        {"6 bytes", std::vector<std::uint8_t>(6, 1), std::vector<std::uint8_t>(6, 1), 1},
        {"0 bytes", {}, {}, 1},
        {"8 bytes, two floats", blob_of({1, 0}), blob_of({0, 1}), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TreeRig rig;
        // Replaces the rows of the rig with the same facts, so the blobs are all that differs
        // between the cases.
        rig.store("r2.jpg", cull::measure::to_facts_json(burst_shot(5000, 0x0F0F)), c.first);
        rig.store("r3.jpg", cull::measure::to_facts_json(burst_shot(5001, 0x0F0F)), c.second);
        auto r = rig.get("", false);
        ASSERT_TRUE(r);
        // Counts the groups that hold r2. The size of the answer's list would not do, as the burst
        // of r1 and a1 is in it too.
        std::size_t root_groups = 0;
        for (const auto& g : r->groups)
            root_groups += std::ranges::count(g.item_ids, rig.id("r2.jpg"));
        EXPECT_EQ(root_groups, c.groups);
    }
}

namespace cull_results_test {

struct ResultsRoad : Road {
    // The base and the feature are complete by the time this body runs, so the commands can be
    // declared on the router here. A constructor cannot use ASSERT_TRUE, hence the EXPECT.
    ResultsRoad() { EXPECT_TRUE(feature.declare(router)); }
    CullFeature feature{FeatureContext(app), std::make_shared<CullState>()};
    // The comma is added only when something follows, so a call without further arguments stays
    // valid JSON.
    std::string folder_args(std::string rest = "") const {
        return with_lib(R"("folderId":)" + std::to_string(library.folder_id) +
                        (rest.empty() ? "" : "," + rest));
    }
    json::Value value(std::string_view name, const std::string& args) {
        Reply r = call(name, args);
        EXPECT_TRUE(r.ok) << json::to_json(r.body).value();
        return r.body;
    }
    // One text for each row, the scope and then the settings as stored, sorted by scope so that
    // comparisons do not depend on the order of insertion.
    std::vector<std::string> stored() {
        return library.core_lib.query_texts(
            "SELECT scope || ' ' || settings_json FROM cull_settings ORDER BY scope");
    }
};

// The order of the keys and the way numbers are written matter: stored rows are compared with this
// text character by character, and the tests edit it by searching for its parts.
const std::string kDefaults =
    R"({"sensitivity":"balanced","detectBlur":true,"detectMotionBlur":true,"detectSubjectFocus":true,)"
    R"("artisticBlur":false,"detectEyesClosed":true,"detectUnderexposed":true,"detectOverexposed":true,)"
    R"("groupSimilar":true,"keepPerGroup":1,"keepRatio":null,"detectTilt":true,"detectExactDuplicates":true,)"
    R"("groupWindowS":45.0,"similarityThreshold":0.9,"sceneGapS":900.0})";

} // namespace cull_results_test

TEST(CullResults, AnswersTheFolderWithItsSettingsAndStoresNothing) {
    ResultsRoad road;
    const std::string scope = R"("subDir":"","recursive":true)";
    EXPECT_EQ(road.answer("cull_results", road.folder_args(scope)),
              Road::J(R"({"settings":)" + kDefaults + R"(,"photos":[],"groups":[],"notMeasured":0})"));
    const auto ids = road.library.add_items(3);
    // Tells a key that is missing from one written as null, which the breakdown checks below
    // depend on.
    const auto key_of = [](const json::Value& v, std::string_view key) {
        const json::Value* m = v.find(key);
        return m ? json::to_json(*m).value() : std::string("<absent>");
    };
    EXPECT_EQ(key_of(road.value("cull_results", road.folder_args(scope)), "notMeasured"), "3");

    // Two measured shots half an hour apart, neither with an eye part or a tilt part: two scenes
    // with the stored settings, one with the settings the call passes (a gap of an hour).
    const core::cull::CullRow rows[] = {
        {ids[0], 1, 0, "m", cull::measure::to_facts_json(burst_shot(10, 1)), std::nullopt},
        {ids[1], 1, 0, "m", cull::measure::to_facts_json(burst_shot(1810, 2)), std::nullopt}};
    // The third item gets no row, so two photos are expected in the answers from here on.
    ASSERT_TRUE(road.library.core_lib->cull().set_cull_rows(rows));
    const auto scenes = [&](const json::Value& v) {
        std::vector<std::string> out;
        if (const json::Value* photos = v.find("photos"); photos && photos->as_array())
            for (const json::Value& p : *photos->as_array())
                out.push_back(key_of(p, "scene"));
        return out;
    };
    // The shots are 1810 - 10 = 1800 s apart, more than the default gap of 900 s, so a new scene
    // starts at the second.
    EXPECT_EQ(scenes(road.value("cull_results", road.folder_args(scope))),
              (std::vector<std::string>{"1", "2"}));
    std::string passed = kDefaults;
    passed.replace(passed.find("balanced"), 8, "lenient");
    // With a gap of 3600 s the same 1800 s no longer split the scene.
    passed.replace(passed.find("900.0"), 5, "3600.0");
    const json::Value v = road.value("cull_results", road.folder_args(scope + R"(,"settings":)" + passed));
    // The answer carries the settings it was worked out with, here the passed ones and not those
    // in effect for the folder.
    EXPECT_EQ(key_of(v, "settings"), Road::J(passed));
    EXPECT_EQ(scenes(v), (std::vector<std::string>{"1", "1"}));
    const json::Value* photos = v.find("photos");
    ASSERT_TRUE(photos && photos->as_array() && photos->as_array()->size() == 2u) << json::to_json(v).value();
    const json::Value& photo = (*photos->as_array())[0];
    EXPECT_EQ(key_of(photo, "itemId"), std::to_string(ids[0]));
    const json::Value* breakdown = photo.find("breakdown");
    ASSERT_NE(breakdown, nullptr);
    // Parts that were not measured are written in two ways: eyes is there as null, while eyeFaces
    // and tilt are left out altogether.
    EXPECT_EQ(key_of(*breakdown, "eyes"), "null");
    EXPECT_EQ(key_of(*breakdown, "eyeFaces"), "<absent>");
    EXPECT_EQ(key_of(*breakdown, "tilt"), "<absent>");
    for (const char* key : {"itemId", "companionIds", "score", "verdict", "reasons", "groupId", "groupRank",
                            "breakdown", "faces", "scene", "capturedAtMs", "decision"})
        EXPECT_NE(photo.find(key), nullptr) << key;
    // Settings passed with a call apply to that call and leave no row behind.
    EXPECT_TRUE(road.stored().empty());

    // subDir is required and settings must read as a record; another library's key is refused.
    const std::string missing = road.answer("cull_results", road.folder_args(R"("recursive":true)"));
    EXPECT_NE(missing.find("subDir"), std::string::npos) << missing;
    EXPECT_NE(missing.find("cull_results"), std::string::npos) << missing;
    std::string capital = kDefaults;
    capital.replace(capital.find("balanced"), 8, "Balanced");
    // One value that is no record at all, and one complete record whose sensitivity differs from
    // an accepted word by its capital alone.
    for (const std::string& bad : {std::string("5"), capital}) {
        const std::string refused =
            road.answer("cull_results", road.folder_args(scope + R"(,"settings":)" + bad));
        EXPECT_TRUE(refused.starts_with("error: ")) << refused;
        EXPECT_NE(refused.find("settings"), std::string::npos) << refused;
        EXPECT_NE(refused.find("cull_results"), std::string::npos) << refused;
    }
    // A library error is the answer's whole text.
    road.library.core_lib.exec("DROP TABLE cull_decisions; CREATE VIEW cull_decisions AS SELECT 1 AS unused");
    const std::string failed = road.answer("cull_results", road.folder_args(scope));
    EXPECT_TRUE(failed.starts_with("error: sqlite: ")) << failed;
    EXPECT_EQ(road.answer("cull_results", R"({"lib":"0000","folderId":1,"subDir":"","recursive":true})"),
              "error: " + kSwitched);
}

// The analyses keep their numbers finite; the answer's writer still turns any other into null.
TEST(CullResults, ANumberThatIsNotFiniteIsWrittenNull) {
    PhotoResult p;
    p.score = std::numeric_limits<float>::quiet_NaN();
    p.breakdown.focus = std::numeric_limits<float>::infinity();
    p.faces.push_back({.sharpness = std::numeric_limits<float>::quiet_NaN(), .bbox = {}});
    // The conversion itself has to succeed. JSON has no way to write NaN or infinity, so one odd
    // number must not cost the whole answer.
    const auto value = json::to_value(p);
    ASSERT_TRUE(value);
    const std::string text = json::to_json(*value).value();
    for (const char* key : {R"("score":null)", R"("focus":null)", R"("sharpness":null)"})
        EXPECT_NE(text.find(key), std::string::npos) << key << " in " << text;
}

TEST(CullSettingsCmd, EffectiveSettingsAndWhatAStoreAccepts) {
    ResultsRoad road;
    auto& lib = road.library.core_lib;
    const auto get = [&] { return road.answer("cull_get_settings", road.folder_args()); };
    EXPECT_EQ(get(), Road::J(kDefaults));
    // Swaps the value of one key in the text. The 3 skips the two quotes and the colon, so for
    // keepRatio the value starts 12 characters after the match. It ends at the next comma or
    // brace, which holds because no value here contains either. A string value must be passed with
    // its own quotes.
    const auto with = [](std::string from, std::string_view key, std::string_view value) {
        const auto at = from.find("\"" + std::string(key) + "\":");
        const auto start = at + key.size() + 3;
        const auto end = from.find_first_of(",}", start);
        return from.replace(start, end - start, value);
    };
    // Takes the comma after the value out together with the key, so the keys on both sides stay
    // properly separated.
    const auto without = [](std::string from, std::string_view key) {
        const auto at = from.find("\"" + std::string(key) + "\":");
        const auto end = from.find_first_of(",}", at);
        return from.erase(at, end - at + (from[end] == ',' ? 1 : 0));
    };
    const std::string strict = with(kDefaults, "sensitivity", R"("strict")");
    const std::string folder = "folder:" + std::to_string(road.library.folder_id);

    // The default row applies where the folder has none; a folder row wins; a damaged one is the
    // built-in record even beside a valid default.
    lib.exec("INSERT INTO cull_settings(scope, settings_json) VALUES('default', '" + strict + "')");
    EXPECT_EQ(get(), Road::J(strict));
    lib.exec("INSERT INTO cull_settings(scope, settings_json) VALUES('" + folder + "', '" +
             with(kDefaults, "sensitivity", R"("lenient")") + "')");
    EXPECT_EQ(get(), Road::J(with(kDefaults, "sensitivity", R"("lenient")")));
    // The text breaks off after the colon. The default row still says strict, so getting the
    // built-in settings shows that a damaged folder row does not fall through to it.
    lib.exec("UPDATE cull_settings SET settings_json = '{\"sensitivity\":' WHERE scope = '" + folder + "'");
    EXPECT_EQ(get(), Road::J(kDefaults));
    lib.exec("DELETE FROM cull_settings");

    // The folder id is passed as text so that a call can also send null, which addresses the
    // default row.
    const auto set = [&](std::string_view folder_id, const std::string& settings) {
        return road.answer("cull_set_settings", road.with_lib(R"("folderId":)" + std::string(folder_id) +
                                                              R"(,"settings":)" + settings));
    };
    const std::string id = std::to_string(road.library.folder_id);
    // A missing detectTilt or keepRatio is filled in, while a missing groupSimilar is refused. For
    // keepPerGroup, 0 is accepted but 256, -1 and 1.0 are not: it must be a whole number, written
    // without a decimal point.
    const struct {
        std::string what;
        std::string settings;
        bool accepted;
    } cases[] = {
        {"without detectTilt", without(kDefaults, "detectTilt"), true},
        {"without keepRatio", without(kDefaults, "keepRatio"), true},
        {"without groupSimilar", without(kDefaults, "groupSimilar"), false},
        {"Balanced", with(kDefaults, "sensitivity", R"("Balanced")"), false},
        {"keepPerGroup 256", with(kDefaults, "keepPerGroup", "256"), false},
        {"keepPerGroup -1", with(kDefaults, "keepPerGroup", "-1"), false},
        {"keepPerGroup 1.0", with(kDefaults, "keepPerGroup", "1.0"), false},
        {"keepPerGroup 0", with(kDefaults, "keepPerGroup", "0"), true},
        {"an unknown key", R"({"extra":1,)" + kDefaults.substr(1), true},
        {"groupWindowS 45", with(kDefaults, "groupWindowS", "45"), true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts with an empty table, so a row found afterwards can come from no other
        // case.
        lib.exec("DELETE FROM cull_settings");
        const std::string answer = set(id, c.settings);
        EXPECT_EQ(answer == "null", c.accepted) << answer;
        if (c.accepted) {
            // What is stored is the record as read and not the text sent: missing keys are filled
            // in, the unknown one is dropped and 45 becomes 45.0. All accepted cases but
            // keepPerGroup 0 therefore end up as the default text.
            std::string expected =
                c.what == "keepPerGroup 0" ? with(kDefaults, "keepPerGroup", "0") : kDefaults;
            EXPECT_EQ(road.stored(), std::vector<std::string>{folder + " " + expected});
        } else {
            EXPECT_TRUE(road.stored().empty());
        }
    }
    lib.exec("DELETE FROM cull_settings");
    EXPECT_EQ(set("null", strict), "null");
    EXPECT_EQ(road.stored(), std::vector<std::string>{"default " + strict});
    EXPECT_EQ(road.answer("cull_set_settings", R"({"lib":"0000","folderId":1,"settings":)" + kDefaults + "}"),
              "error: " + kSwitched);
    // The refused call carried the default settings, so finding strict here shows that it was
    // turned away before anything was written.
    EXPECT_EQ(road.stored(), std::vector<std::string>{"default " + strict});
    EXPECT_EQ(road.answer("cull_get_settings", R"({"lib":"0000","folderId":1})"), "error: " + kSwitched);
}
