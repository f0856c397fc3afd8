// The XMP switches and the folder sync through the command road: stored rows and answers, the
// "library-changed" that follows every successful sync and never a failed one, and the `lib`
// key that none of the three commands checks.
#include "commands/xmp.hpp"
#include "web-host/families.hpp"

#include "families_support.hpp"
#include "family_context.hpp"
#include "library_commands_support.hpp"

#include <gtest/gtest.h>

#include <fstream>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::expect_family_registered;
using kesta::app::testing::Road;
namespace fs = std::filesystem;

namespace {

// Registers the XMP commands on the road's own router, so each test reaches them by name as a
// caller would. A failed registration is a non-fatal expectation: the test body still runs.
struct XmpRoad : Road {
    XmpRoad() { EXPECT_TRUE(register_xmp_commands(router, kesta::app::testing::family_context(*this))); }

    // Reads the settings table directly rather than through get_xmp_settings, which would hide a
    // missing row behind its default. Each row comes back as one text such as "xmp_read|0", and
    // the sort puts xmp_read before xmp_write.
    std::vector<std::string> stored() {
        return library.core_lib.query_texts(
            "SELECT key || '|' || value FROM settings WHERE key LIKE 'xmp_%' ORDER BY key");
    }
    std::string sync_args(std::int64_t folder) { return R"({"folderId":)" + std::to_string(folder) + "}"; }
};

// With reading and writing off even elapsedMs is exactly 0, so this answer can be compared whole,
// without overwriting the duration first.
const std::string kZeros = R"({"conflicts":0,"elapsedMs":0,"errors":0,"read":0,"written":0})";

} // namespace

TEST(XmpCommands, FamilyRegistersAllThree) {
    // A plain Road, because the constructor of XmpRoad would already have registered the family
    // before the check.
    Road road;
    expect_family_registered(road, {"get_xmp_settings", "set_xmp_settings", "sync_xmp_folder"});
}

TEST(XmpCommands, SwitchesStoreAsOneAndZeroAndReadBackWithDefaults) {
    XmpRoad road;
    EXPECT_EQ(road.answer("get_xmp_settings", "{}"), Road::J(R"({"read":true,"write":false})"));
    // Asking for the settings must not write the defaults down as rows.
    EXPECT_TRUE(road.stored().empty());

    // Another library's key is ignored: these commands act on the current library.
    EXPECT_EQ(road.answer("set_xmp_settings",
                          R"({"lib":"0000000000000000","settings":{"read":false,"write":true,"x":1}})"),
              "null");
    EXPECT_EQ(road.stored(), (std::vector<std::string>{"xmp_read|0", "xmp_write|1"}));
    EXPECT_EQ(road.answer("get_xmp_settings", R"({"lib":"0000000000000000"})"),
              Road::J(R"({"read":false,"write":true})"));

    // Only the text "1" is on; a missing row keeps its default.
    road.library.core_lib.exec("UPDATE settings SET value='true' WHERE key='xmp_write'");
    road.library.core_lib.exec("DELETE FROM settings WHERE key='xmp_read'");
    // Both values flip against the answer before: write goes from true to false because its row
    // now holds "true" and not "1", and read goes from false to true because its row is gone.
    EXPECT_EQ(road.answer("get_xmp_settings", "{}"), Road::J(R"({"read":true,"write":false})"));
    EXPECT_TRUE(road.event_names().empty()) << "the switches send nothing";
}

TEST(XmpCommands, BadSettingsAreRefusedBeforeAnythingIsStored) {
    XmpRoad road;
    // The part shared by the four refusals; each case adds only the reason, which names the
    // missing field or the wrong type.
    const std::string prefix = "error: invalid args `settings` for command `set_xmp_settings`: ";
    struct Case {
        const char* args;
        std::string expected;
    } cases[] = {
        {R"({"settings":{"read":true}})", prefix + "missing field `write`"},
        {R"({"settings":{"write":true}})", prefix + "missing field `read`"},
        {R"({"settings":{"read":1,"write":true}})", prefix + "invalid type: integer `1`, expected a boolean"},
        {R"({"settings":[false,true]})", prefix + "invalid type: sequence, expected struct XmpSettings"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(road.answer("set_xmp_settings", c.args), c.expected) << c.args;
    // One look after the loop is enough, since a row stored by any case would still be there. It
    // matters most for the cases with one good field: {"read":true} must not leave "xmp_read|1"
    // behind.
    EXPECT_TRUE(road.stored().empty());
}

TEST(XmpCommands, SyncReadsChangedSidecarsAndTellsTheWindows) {
    XmpRoad road;
    const auto id = road.library.add_item({.name = "IMG_1.jpg"});
    const fs::path picture = road.library.source / road.library.text("rel_path", id);
    // The sidecar lies beside the picture with its extension swapped, so IMG_1.jpg gets IMG_1.xmp.
    // replace_extension changes the path it is called on, hence the copy. The stream is a
    // temporary that closes at the end of this statement, so the text is on disk before the sync
    // looks for it.
    std::ofstream(fs::path(picture).replace_extension("xmp"))
        << R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">)"
           R"(<rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="4"/>)"
           R"(</rdf:RDF></x:xmpmeta>)";

    // Uses call and not answer, because the body has to be edited before it can be compared.
    auto reply = road.call("sync_xmp_folder", road.sync_args(road.library.folder_id));
    ASSERT_TRUE(reply.ok) << kesta::app::testing::error_of(reply);
    // The duration varies; the counts do not.
    const json::Value* elapsed = reply.body.find("elapsedMs");
    // Checked before the overwrite below, which would otherwise hide a missing or non-numeric
    // duration.
    ASSERT_TRUE(elapsed && elapsed->is_number());
    reply.body["elapsedMs"] = json::Value(std::int64_t{0});
    EXPECT_EQ(json::to_json(reply.body).value(),
              Road::J(R"({"conflicts":0,"elapsedMs":0,"errors":0,"read":1,"written":0})"));
    // The count only says that a sidecar was read; this shows that its xmp:Rating="4" reached the
    // item.
    EXPECT_EQ(road.library.rating(id), 4);
    EXPECT_EQ(road.event_names(), std::vector<std::string>{"library-changed"});
    EXPECT_TRUE(road.sink->events().front().payload.is_null());
}

TEST(XmpCommands, SyncWithReadingOffAnswersZerosAndStillTellsTheWindows) {
    XmpRoad road;
    // Has to succeed before the sync: with reading left at its default of true, folder 999 would
    // be answered with "not found".
    ASSERT_EQ(road.answer("set_xmp_settings", R"({"settings":{"read":false,"write":false}})"), "null");
    // Not even the folder is looked at.
    EXPECT_EQ(road.answer("sync_xmp_folder", road.sync_args(999)), Road::J(kZeros));
    // Storing the switches sends nothing, so the single event comes from the sync.
    EXPECT_EQ(road.event_names(), std::vector<std::string>{"library-changed"});
}

TEST(XmpCommands, SyncFailuresAnswerTheirTextAndSendNothing) {
    XmpRoad road;
    const std::string moved = road.library.source.string() + "-unmounted";
    struct Case {
        std::string args;
        std::string expected;
    } cases[] = {
        {road.sync_args(999), "error: not found: folder 999"},
        {road.sync_args(road.library.folder_id),
         "error: folder offline or unreadable: " + road.library.source.string()},
        {R"({"folderId":1.5})",
         "error: invalid args `folderId` for command `sync_xmp_folder`: invalid type: floating point `1.5`, "
         "expected i64"},
    };
    road.library.add_item({.name = "a.jpg"});
    // Takes the folder off the disk while the library still knows it. That separates the second
    // case, a known folder that can't be read, from the first, an id that doesn't exist.
    fs::rename(road.library.source, moved);
    // EXPECT and not ASSERT, so a failing case still lets the loop finish and the folder get its
    // name back.
    for (const auto& c : cases)
        EXPECT_EQ(road.answer("sync_xmp_folder", c.args), c.expected) << c.args;
    fs::rename(moved, road.library.source);
    EXPECT_TRUE(road.event_names().empty());
}
