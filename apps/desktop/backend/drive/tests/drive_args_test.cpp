// The Drive upload commands' own argument records: how Mode, Share and Finals read, the texts of
// their failures as the commands answer them, the order in which the keys are read, and the JPEG
// settings the job is given.
#include "drive_commands_support.hpp"
#include "library_commands_support.hpp"

#include "drive/upload_args.hpp"

#include "kesta/base/json.hpp"

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;

namespace drive_args_test {

// Checks the upload arguments at two depths. The read helper turns a JSON text straight into one
// record, so the first test sees the record's own rules with no command around them, and
// jpeg_settings is then called on a Mode already built. The last test goes through a command on a
// Road, where the same reading failure comes back wrapped with the key and the command's name.
template <class T>
Result<T, std::string> read(std::string_view text) {
    // The text has to be well-formed JSON, so that a failure returned from here comes from reading
    // the record and not from parsing.
    auto v = json::from_json<json::Value>(text);
    EXPECT_TRUE(v) << text;
    auto r = json::from_value<T>(*v);
    if (!r)
        return fail(r.error().message);
    return std::move(*r);
}

TEST(DriveArgs, RecordsReadTheirForms) {
    using drive::Finals;
    using drive::Mode;
    using drive::Share;
    EXPECT_EQ(read<Mode>(R"({"kind":"original"})").value(), Mode(drive::mode::Original{}));
    // A key that belongs to another variant is passed over: quality beside original leaves no
    // trace in the value.
    EXPECT_EQ(read<Mode>(R"({"kind":"original","quality":5})").value(), Mode(drive::mode::Original{}));
    // The kind comes last here and x is unknown, so the reader has to find the kind wherever it
    // stands before it can choose which fields to read.
    EXPECT_EQ(read<Mode>(R"({"maxEdge":2048,"quality":85,"kind":"jpeg","x":1})").value(),
              Mode(drive::mode::Jpeg{2048, 85}));
    EXPECT_EQ(read<Share>(R"({"kind":"emails","emails":["x","y"]})").value(),
              Share(drive::share::Emails{{"x", "y"}}));
    // An empty list is a readable Share; reading settles only the form, not whether there is
    // anyone to share with.
    EXPECT_EQ(read<Share>(R"({"emails":[],"kind":"emails"})").value(), Share(drive::share::Emails{}));
    // Beside anyone_with_link a null emails passes, while a list there is refused, even an empty
    // one, as the failure cases below show.
    EXPECT_EQ(read<Share>(R"({"kind":"anyone_with_link","emails":null,"other":3})").value(),
              Share(drive::share::AnyoneWithLink{}));
    // Finals reads by key or by position, album id first. The id is signed and is not checked
    // here, so -3 reads as it stands.
    EXPECT_EQ(read<Finals>(R"({"albumId":7,"withOriginals":false})").value(), (Finals{7, false}));
    EXPECT_EQ(read<Finals>(R"([-3,true])").value(), (Finals{-3, true}));
}

TEST(DriveArgs, JpegSettingsAreHeldToTheirRange) {
    struct Case {
        std::uint32_t edge;
        std::uint8_t quality;
        drive::JpegSettings expected;
    };
    // Out-of-range values are pulled to the nearest bound instead of being refused: the edge to
    // 256..10000 and the quality to 1..100. An edge of 100 becomes 256 and 20000 becomes 10000;
    // quality 0 becomes 1, and 255, the largest its type holds, becomes 100. The last two cases
    // lie within the range or on its bounds and come back unchanged.
    const Case cases[] = {
        {100, 0, {256, 1}}, {20000, 255, {10000, 100}}, {2048, 85, {2048, 85}}, {256, 100, {256, 100}}};
    for (const auto& c : cases)
        EXPECT_EQ(drive::jpeg_settings(drive::mode::Jpeg{c.edge, c.quality}), c.expected) << c.edge;
    // An original upload has no settings at all, which is distinct from a default pair.
    EXPECT_EQ(drive::jpeg_settings(drive::mode::Original{}), std::nullopt);
}

TEST(DriveArgs, FailuresNameTheFirstBadKeyInReadingOrder) {
    Road road;
    declare_drive(road, {"drive_summary", "drive_upload"});
    // These three fragments are valid, so a case that spoils or omits one key can only fail on
    // that key.
    const std::string mode = R"("mode":{"kind":"original"})";
    const std::string share = R"("share":{"kind":"anyone_with_link"})";
    const std::string head = R"("ids":[1],"folderName":"F")";
    auto upload = [&](const std::string& rest) { return road.answer("drive_upload", road.with_lib(rest)); };
    // Ends inside the opening backtick, so each expected text goes on with the key's name.
    const std::string pre = "error: invalid args `";
    struct Case {
        std::string args;
        std::string expected;
    };
    // Two layers give the texts. A key absent from the arguments is a "missing required key" of
    // the command, while a field absent inside a record is a "missing field" of that record,
    // reported under the outer key: jpeg without maxEdge is blamed on mode. Variant names match by
    // exact case, so JPEG is unknown. Quality 300 fails because it does not fit a u8, whereas 255
    // would be read and later lowered to 100.
    const std::vector<Case> cases = {
        {head + "," + share,
         pre + "mode` for command `drive_upload`: command drive_upload missing required key mode"},
        {head + "," + mode,
         pre + "share` for command `drive_upload`: command drive_upload missing required key share"},
        {head + R"(,"mode":null,)" + share,
         pre + "mode` for command `drive_upload`: invalid type: null, expected internally tagged enum Mode"},
        {head + R"(,"mode":{"kind":"JPEG"},)" + share,
         pre + "mode` for command `drive_upload`: unknown variant `JPEG`, expected `original` or `jpeg`"},
        {head + R"(,"mode":{"kind":"png"},)" + share,
         pre + "mode` for command `drive_upload`: unknown variant `png`, expected `original` or `jpeg`"},
        {head + R"(,"mode":{"kind":"jpeg"},)" + share,
         pre + "mode` for command `drive_upload`: missing field `maxEdge`"},
        {head + R"(,"mode":{"kind":"jpeg","maxEdge":2048},)" + share,
         pre + "mode` for command `drive_upload`: missing field `quality`"},
        {head + R"(,"mode":{"kind":"jpeg","maxEdge":2048,"quality":300},)" + share,
         pre + "mode` for command `drive_upload`: invalid value: integer `300`, expected u8"},
        {head + "," + mode + R"(,"share":null)",
         pre +
             "share` for command `drive_upload`: invalid type: null, expected adjacently tagged enum Share"},
        {head + "," + mode + R"(,"share":{"kind":"public"})",
         pre + "share` for command `drive_upload`: unknown variant `public`, expected `anyone_with_link` or "
               "`emails`"},
        {head + "," + mode + R"(,"share":{"kind":"anyone_with_link","emails":[]})",
         pre + "share` for command `drive_upload`: invalid type: sequence, expected unit variant "
               "Share::AnyoneWithLink"},
        {head + "," + mode + R"(,"share":{"kind":"emails"})",
         pre + "share` for command `drive_upload`: missing field `emails`"},
        {head + "," + mode + R"(,"share":{"emails":["x"]})",
         pre + "share` for command `drive_upload`: missing field `kind`"},
        {head + "," + mode + "," + share + R"(,"finals":{"albumId":7})",
         pre + "finals` for command `drive_upload`: missing field `withOriginals`"},
        {head + "," + mode + "," + share + R"(,"finals":[7])",
         pre +
             "finals` for command `drive_upload`: invalid length 1, expected struct Finals with 2 elements"},
        {head + "," + mode + "," + share + R"(,"finals":"x")",
         pre + "finals` for command `drive_upload`: invalid type: string \"x\", expected struct Finals"},
        // The first key read is the one reported.
        {R"("ids":"x","folderName":3,"mode":null)",
         pre + "ids` for command `drive_upload`: invalid type: string \"x\", expected a sequence"},
        {R"("ids":[1],"folderName":3,"mode":null)",
         pre + "folderName` for command `drive_upload`: invalid type: integer `3`, expected a string"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(upload(c.args), c.expected) << c.args;

    // A number in quotes is not converted, and the key named is finals, not the albumId inside it.
    EXPECT_EQ(road.answer("drive_summary", road.with_lib(R"("ids":[1],"finals":{"albumId":"7"})")),
              pre + "finals` for command `drive_summary`: invalid type: string \"7\", expected i64");
    // The null finals is not what gets reported: the absent ids is.
    EXPECT_EQ(road.answer("drive_summary", road.with_lib(R"("finals":null)")),
              pre + "ids` for command `drive_summary`: command drive_summary missing required key ids");
}

} // namespace drive_args_test
