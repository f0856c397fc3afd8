// ingest_preview_name over kept scans (times in UTC): the sample file, its segment, the offset and
// the unknown tokens, and the defaults without a scan.
#include "ingest_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::IngestCardRoad;

namespace {

namespace prv = kesta::app::testing;
using kesta::ingest::card::CardFileKind;

// Compares the whole JSON reply of ingest_preview_name with the expected text, for scans made by
// hand and kept in the test road. The first two calls run before a scan is kept and so show the
// defaults; the table of cases then depends on the scans stored above it. Templates, root, offset
// and segments go through one `preview` helper, and the last checks cover offsets at the edge of
// the number range and one of the wrong type.
constexpr std::int64_t kPreviewDay = 1714550400000; // 2024-05-01T08:00:00Z
constexpr std::int64_t kHour = 3'600'000;

} // namespace

TEST(NamingPreview, RendersTheSampleOfTheKeptScan) {
    // Must be in force before a name is rendered, since the expected paths hold clock times and
    // dates that would shift with the machine's zone.
    kesta::ingest::testing::ScopedTz utc("UTC");
    IngestCardRoad road;
    // Without a scan the sample is DSC00001.ARW at time zero. The camera is empty, and its folder
    // level disappears instead of leaving an empty path part.
    EXPECT_EQ(road.reply_json("ingest_preview_name",
                              R"({"folderTemplate":"{showdate}_{show}/{camera}",)"
                              R"("fileTemplate":"{original}","show":"Cưới","client":""})"),
              R"({"path":"1970-01-01_Cưới/DSC00001.ARW","unknown":[]})");
    // An unknown root falls back to the same defaults, with CARD as the card's name. The offset
    // still applies: time zero plus 3600 s gives 010000, and {segno} is empty as there are no
    // segments.
    EXPECT_EQ(
        road.reply_json("ingest_preview_name",
                        R"({"root":"/cards/NONE","folderTemplate":"{card}","fileTemplate":"{seq}-{time})"
                        R"({segno}","show":"","client":"","clockOffsetS":3600,"segments":[]})"),
        R"({"path":"CARD/0001-010000.ARW","unknown":[]})");

    // A clip first and a photo second: the photo is the sample.
    road.keep_scan(prv::card_info(
        "/cards/A7",
        {prv::card_file("PRIVATE/M4ROOT/CLIP/C0001.MP4", CardFileKind::Video, kPreviewDay + 2 * kHour - 1),
         prv::card_file("DCIM/100MSDCF/DSC01234.ARW", CardFileKind::Photo, kPreviewDay + 2 * kHour)},
        {"Sony ILCE-7M4", "Sony ILCE-1"}));
    road.keep_scan(
        prv::card_info("/cards/CLIPS", {prv::card_file("C0002.MP4", CardFileKind::Video, kPreviewDay)}));
    road.keep_scan(
        prv::card_info("/cards/BARE", {prv::card_file("DCIM/README", CardFileKind::Photo, kPreviewDay)}));
    road.keep_scan(prv::card_info("/cards/EMPTY", {}));
    // Taken at 08:00 plus 15.5 hours, so 23:30. An offset of one hour carries it past midnight to
    // 00:30 on 2024-05-02, which must change the date as well as the time.
    road.keep_scan(prv::card_info(
        "/cards/LATE", {prv::card_file("L.JPG", CardFileKind::Photo, kPreviewDay + 15 * kHour + kHour / 2)}));

    // Names and templates pass through to_json to be quoted, while `more` is appended as it is and
    // must therefore begin with a comma.
    auto preview = [&](std::string_view root, std::string_view folder, std::string_view file,
                       std::string_view more = "") {
        std::string args = R"({"folderTemplate":)" + json::to_json(json::Value(folder)).value() +
                           R"(,"fileTemplate":)" + json::to_json(json::Value(file)).value() +
                           R"(,"show":"Cưới An","client":"Bình")";
        // An empty root leaves the argument out altogether, which is how the case without a root
        // is asked for.
        if (!root.empty())
            args += R"(,"root":)" + json::to_json(json::Value(root)).value();
        return road.reply_json("ingest_preview_name", args + std::string(more) + "}");
    };
    // The segments start at 10:00 and 12:00. The clip at 08:00 plus 5400 s is 09:30, before both,
    // and takes the first, whose blank name is shown as "Gia tiên". The A7 photo at 10:00 plus
    // 7200 s falls exactly on 12:00 and belongs to the second.
    const std::string segments =
        R"(,"segments":[{"startMs":1714557600000,"name":" "},{"startMs":1714564800000,"name":"Tiệc"}])";
    struct Case {
        const char* what;
        std::string got;
        std::string want;
    };
    // The replies are fetched while this array is being built, so the scans they need have to be
    // kept before it. In the unknown-token case {Foo}, {bar}, {foo} and {BAR} are reported as
    // "foo" and "bar", lower-cased and in order of first use; the file template then renders to
    // nothing and the original name takes its place.
    const Case cases[] = {
        {"scan fields", preview("/cards/A7", "{showdate}_{show}/{card}/{camera}", "{original}_{client}"),
         R"({"path":"2024-05-01_Cưới An/A7/Sony ILCE-7M4/DSC01234_Bình.ARW","unknown":[]})"},
        {"a trailing slash finds the scan", preview("/cards/A7/", "{card}", "{time}"),
         R"({"path":"A7/100000.ARW","unknown":[]})"},
        {"the offset moves time and show date",
         preview("/cards/LATE", "{showdate}", "{date} {time}", R"(,"clockOffsetS":3600)"),
         R"({"path":"2024-05-02/2024-05-02 003000.JPG","unknown":[]})"},
        {"clips only: the first clip", preview("/cards/CLIPS", "", "{original}"),
         R"({"path":"C0002.MP4","unknown":[]})"},
        {"no dot, no extension", preview("/cards/BARE", "", "{original}"),
         R"({"path":"README","unknown":[]})"},
        {"an empty scan", preview("/cards/EMPTY", "{card}", "{original}"),
         R"({"path":"EMPTY/DSC00001.ARW","unknown":[]})"},
        {"before every segment: the first",
         preview("/cards/CLIPS", "{segno}", "{segment}x", R"(,"clockOffsetS":5400)" + segments),
         R"({"path":"01/Gia tiênx.MP4","unknown":[]})"},
        {"at a segment's start: that one",
         preview("/cards/A7", "{segno}", "{segment}", R"(,"clockOffsetS":7200)" + segments),
         R"({"path":"02/Tiệc.ARW","unknown":[]})"},
        {"no segments: no number", preview("/cards/A7", "", "a{segno}b{seq}"),
         R"({"path":"ab0001.ARW","unknown":[]})"},
        {"unknown tokens, each once", preview("/cards/A7", "{Foo}/{show}", "{bar}{foo}{BAR}"),
         R"({"path":"Cưới An/DSC01234.ARW","unknown":["foo","bar"]})"},
        {"no root: the first scan in path order", preview("", "{card}", "{original}"),
         R"({"path":"A7/DSC01234.ARW","unknown":[]})"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.got, c.want) << c.what;

    // Offsets that overflow milliseconds stop at the end of the range.
    const std::string huge =
        preview("/cards/A7", "{yyyy}", "{original}", R"(,"clockOffsetS":9223372036854775807)");
    EXPECT_TRUE(huge.starts_with(R"({"path":")")) << huge;
    // 9223372036854775 is the largest whole number of seconds whose milliseconds fit in 64 bits,
    // with only 807 ms to spare. Adding the photo's own time passes the limit too, so both offsets
    // end at the same clamped moment and give the same reply.
    EXPECT_EQ(huge, preview("/cards/A7", "{yyyy}", "{original}", R"(,"clockOffsetS":9223372036854775)"));
    // A fractional offset is refused while the arguments are read, not rounded, and the error
    // names the argument, the command and the expected type.
    EXPECT_EQ(
        road.reply_json("ingest_preview_name",
                        R"({"folderTemplate":"","fileTemplate":"","show":"","client":"",)"
                        R"("clockOffsetS":0.5})"),
        "error: invalid args `clockOffsetS` for command `ingest_preview_name`: invalid type: floating point "
        "`0.5`, expected i64");
}
