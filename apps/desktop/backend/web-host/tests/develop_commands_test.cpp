// The develop-settings commands through the command road over a library with real pictures and
// generated sidecars, Capture One settings files and an embedded packet: the answers, the order
// in which export failures are found, the preset files on disk, and which paths can be revealed.
#include "commands/develop.hpp"
#include "web-host/families.hpp"

#include "families_support.hpp"
#include "family_context.hpp"
#include "library_commands_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <unistd.h>

using namespace kesta;
using namespace kesta::app;
using kesta::app::testing::expect_family_registered;
using kesta::app::testing::kSwitched;
using kesta::app::testing::Road;
namespace fs = std::filesystem;

namespace {

// An unknown id and a picture locked in a virtual folder are both expected to get this same text,
// so the answer does not reveal that a locked picture exists.
const std::string kNoPicture = "error: không tìm thấy ảnh";

// Camera Raw settings of several categories: process (Version), tone, white balance, colour,
// black and white, crop, ICC, one of no category (CameraModelRestriction) and an element-valued
// tone curve.
const std::string kSidecar = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"
   crs:Version="15.0" crs:Exposure2012="+0.50" crs:Temperature="5200" crs:Saturation="-10"
   crs:ConvertToGrayscale="False" crs:HasCrop="True" crs:ICCProfileName="sRGB"
   crs:CameraModelRestriction="X100">
   <crs:ToneCurvePV2012>
    <rdf:Seq>
     <rdf:li>0, 0</rdf:li>
     <rdf:li>255, 255</rdf:li>
    </rdf:Seq>
   </crs:ToneCurvePV2012>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>)";

// Binary mode keeps the bytes of a JPEG as they are. A file that cannot be opened reads as an
// empty string, not as a failure.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Makes the missing folders first, since an ofstream does not create them, and replaces a file
// that is already there. The stream is a temporary, so the file is closed before the next
// statement reads it.
void put(const fs::path& p, std::string_view data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << data;
}

// Writes half of what it is given while more than 64 bytes remain, then nothing: a disk that
// fills up in the middle of a preset.
ssize_t short_write(int fd, const void* data, std::size_t size) {
    // With 1000 bytes to write, successive calls take 500, 250, 125 and 62; the 63 that remain get
    // 0. Zero is not an error return, so errno says nothing and the caller has to notice the lack
    // of progress itself.
    if (size <= 64)
        return 0;
    // Real bytes reach the file, so the failed export has a partial file to clear away.
    return ::write(fd, data, size / 2);
}

// A Road with the develop commands already registered, makers for each kind of settings source,
// and shorthands for the export and reveal calls.
struct DevelopRoad : Road {
    DevelopRoad() {
        context = kesta::app::testing::family_context(*this);
        EXPECT_TRUE(register_develop_commands(router, context));
        // Exporting does not create a missing destination, so the folder has to exist before the
        // first call.
        fs::create_directories(dest);
    }

    fs::path file_of(std::int64_t id) { return library.source / library.text("rel_path", id); }
    // A picture with the Camera Raw sidecar beside it ("IMG_0001.xmp").
    std::int64_t lightroom_item(std::string name = "IMG_0001.jpg") {
        const auto id = library.add_item({.name = name});
        // The extension is replaced, not appended, and the sidecar is found by that name in the
        // picture's own folder.
        put(fs::path(file_of(id)).replace_extension("xmp"), kSidecar);
        return id;
    }
    // Here the settings file sits two folders below the picture's and is named after the whole
    // file name, extension included. Its three values behave differently: Exposure is in the
    // summary, Rotation goes into a style when asked for, and Basic_Rating does not go into one.
    std::int64_t capture_one_item() {
        const auto id = library.add_item({.name = "IMG_0002.jpg"});
        put(file_of(id).parent_path() / "CaptureOne" / "Settings1" / "IMG_0002.jpg.cos",
            R"(<SL Engine="1300"><E K="Exposure" V="0.3"/><E K="Rotation" V="90"/><E K="Basic_Rating" V="4"/></SL>)");
        return id;
    }
    // A real JPEG whose APP1 segment carries a Camera Raw packet.
    std::int64_t embedded_item() {
        const auto id = library.add_item({.name = "IMG_0003.jpg"});
        const std::string jpeg = slurp(file_of(id));
        // The NUL ends the identifier that marks an APP1 segment as XMP. It is added as a char
        // because a NUL inside the literal would end the C string there and be lost.
        const std::string packet =
            std::string("http://ns.adobe.com/xap/1.0/") + '\0' +
            R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:Description crs:Exposure2012="+0.5"/></x:xmpmeta>)";
        // A JPEG segment length counts its own two bytes but not the marker. This packet has 119
        // bytes, so the length is 121, written high byte first as 0x00 0x79.
        const std::size_t len = packet.size() + 2;
        std::string app1 = "\xFF\xE1";
        app1 += static_cast<char>(len >> 8);
        app1 += static_cast<char>(len & 0xFF);
        // The first two bytes are the start-of-image marker, which must stay in front; the new
        // segment goes right behind it and the rest of the picture follows unchanged.
        put(file_of(id), jpeg.substr(0, 2) + app1 + packet + jpeg.substr(2));
        return id;
    }

    // The arguments go through the JSON writer so that odd names are escaped, while `more` is raw
    // text, which lets a test send options of the wrong type. A null `to` means the usual
    // destination.
    std::string export_args(std::int64_t id, std::string_view name, std::string_view more = "",
                            const fs::path* to = nullptr) {
        json::Object args{{"id", json::Value(id)},
                          {"name", json::Value(name)},
                          {"dest", json::Value((to ? *to : dest).string())},
                          {"lib", json::Value(ctx->key)}};
        std::string text = json::to_json(json::Value(std::move(args))).value();
        // Drops the closing brace, adds the extra members and closes again: {…} with
        // "opts":[false] becomes {…,"opts":[false]}. A "lib" given this way is a second one in the
        // same object, and the switched-library case relies on the later one counting.
        if (!more.empty())
            text = text.substr(0, text.size() - 1) + "," + std::string(more) + "}";
        return text;
    }
    // The written path, or "error: …".
    std::string export_preset(std::int64_t id, std::string_view name, std::string_view more = "") {
        // Success and failure share one string, so a caller that needs a real path has to check
        // for the "error" prefix or compare the whole text.
        auto reply = call("export_develop_settings", export_args(id, name, more));
        if (!reply.ok)
            return "error: " + kesta::app::testing::error_of(reply);
        return *reply.body.as_string();
    }
    // The path is sent exactly as spelled, without normalising, so that different spellings of one
    // file can be tried.
    std::string reveal(const std::string& path) {
        return answer("reveal_develop_export",
                      json::to_json(json::Value(json::Object{{"path", json::Value(path)}})).value());
    }
    // The paths handed to the shell, in call order. The static_cast is unchecked and holds only
    // while Road builds its App over RecordingServices.
    std::vector<std::string> revealed() {
        std::vector<std::string> out;
        for (const auto& v : static_cast<RecordingServices&>(app.services()).calls("reveal"))
            out.push_back(*v.find("path")->as_string());
        return out;
    }
    std::vector<std::string> dest_files() {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(dest))
            out.push_back(e.path().filename().string());
        // Directory iteration has no defined order. Sorting is by byte, so capitals come before
        // "_" and "_" before small letters.
        std::ranges::sort(out);
        return out;
    }

    // Must lie outside the source folder, because an export into that is refused. As a member
    // initialiser it runs after the Road base is built, so the library is there to ask, and before
    // the constructor body that creates the folder.
    fs::path dest = library.core_lib.dir / "presets";
    // The families' context, whose seams a test may change before its calls.
    std::shared_ptr<LibraryContext> context;
};

} // namespace

TEST(DevelopCommands, FamilyRegistersAllThree) {
    // A plain Road, because the constructor of DevelopRoad has already registered these commands.
    Road road;
    expect_family_registered(road,
                             {"read_develop_settings", "export_develop_settings", "reveal_develop_export"});
}

TEST(DevelopCommands, ReadAnswersTheSummaryOrNull) {
    DevelopRoad road;
    const auto lr = road.lightroom_item();
    const auto c1 = road.capture_one_item();
    const auto embedded = road.embedded_item();
    const auto plain = road.library.add_item({.name = "plain.jpg"});
    const auto locked = road.lightroom_item("IMG_0009.jpg");
    // This picture has a full sidecar, so its null can only come from the lock, not from a lack of
    // settings.
    road.library.lock_in_vfolder({locked});
    const std::string sidecar = fs::path(road.file_of(lr)).replace_extension("xmp").string();
    const std::string cos =
        (road.file_of(c1).parent_path() / "CaptureOne/Settings1/IMG_0002.jpg.cos").string();

    // The summary leaves out Version, crop, ICC and the setting of no category. Items within a
    // group come by key, not in file order: ConvertToGrayscale precedes Saturation although the
    // sidecar has them the other way round. The origin is the settings file's path, or null when
    // the packet is inside the picture.
    struct Case {
        std::int64_t id;
        std::string expected;
    } cases[] = {
        {lr,
         R"({"source":"Lightroom","origin":")" + sidecar +
             R"(","groups":[)"
             R"({"group":"Tone","items":[{"key":"Exposure2012","value":"+0.50"}]},)"
             R"({"group":"WhiteBalance","items":[{"key":"Temperature","value":"5200"}]},)"
             R"({"group":"Color","items":[{"key":"ConvertToGrayscale","value":"False"},{"key":"Saturation","value":"-10"}]},)"
             R"({"group":"Curve","items":[{"key":"ToneCurvePV2012","value":"2 items"}]}]})"},
        {c1, R"({"source":"CaptureOne","origin":")" + cos +
                 R"(","groups":[)"
                 R"({"group":"Tone","items":[{"key":"Exposure","value":"0.3"}]}]})"},
        {embedded, R"({"source":"Lightroom","origin":null,"groups":[)"
                   R"({"group":"Tone","items":[{"key":"Exposure2012","value":"+0.5"}]}]})"},
        {plain, "null"},
        {locked, "null"},
        {9999, "null"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(road.answer("read_develop_settings", road.with_lib(R"("id":)" + std::to_string(c.id))),
                  Road::J(c.expected))
            << c.id;
    // A stale library key is an error, unlike an unknown id, which reads as null.
    EXPECT_EQ(road.answer("read_develop_settings", R"({"lib":"0000000000000000","id":1})"),
              "error: " + kSwitched);
    EXPECT_TRUE(road.event_names().empty());
}

TEST(DevelopCommands, ExportFailuresComeInOrderAndWriteNothing) {
    DevelopRoad road;
    const auto lr = road.lightroom_item();
    const auto plain = road.library.add_item({.name = "plain.jpg"});
    const auto locked = road.lightroom_item("IMG_0009.jpg");
    road.library.lock_in_vfolder({locked});
    const fs::path missing = road.library.core_lib.dir / "nowhere";
    // A folder below the source root, the one holding the first picture, so the refusal is shown
    // to reach deeper than the root itself.
    const fs::path inside = road.library.source / "1";
    const std::string opts_error = "error: invalid args `opts` for command `export_develop_settings`: ";
    const std::string seventeen =
        R"("opts":[true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true,true])";

    // Rows with two faults show which is reported first: id 9999 with a bad folder hears about the
    // folder, and only with a good folder about the picture. "no-develop" is the answer for a
    // picture that can be found but has no settings. Option values are not converted, so the
    // string "false" is refused.
    struct Case {
        std::string args;
        std::string expected;
    } cases[] = {
        // The destination is judged before the item: even an unknown id hears about the folder.
        {road.export_args(9999, "x", "", &missing), "error: destination folder does not exist"},
        {road.export_args(lr, "x", "", &road.library.source), "error: dest-in-source"},
        {road.export_args(9999, "x", "", &inside), "error: dest-in-source"},
        {road.export_args(9999, "x"), kNoPicture},
        {road.export_args(locked, "x"), kNoPicture},
        {road.export_args(plain, "x"), "error: no-develop"},
        {road.export_args(lr, "x", R"("lib":"0000000000000000")"), "error: " + kSwitched},
        {road.export_args(lr, "x", R"("opts":["false"])"),
         opts_error + "invalid type: string \"false\", expected a boolean"},
        {road.export_args(lr, "x", seventeen),
         opts_error + "invalid length 17, expected fewer elements in array"},
        {road.export_args(lr, "x", R"("opts":"all")"),
         opts_error + "invalid type: string \"all\", expected struct DevelopExportOpts"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(road.answer("export_develop_settings", c.args), c.expected) << c.args;
    EXPECT_FALSE(fs::exists(missing)) << "a missing destination is not created";
    EXPECT_TRUE(road.dest_files().empty());
    // Counts the entries of the folder: IMG_0001.jpg and IMG_0001.xmp. A preset written there by
    // mistake would make it three.
    EXPECT_EQ(std::distance(fs::directory_iterator(inside), fs::directory_iterator()), 2)
        << "the source folder holds only the picture and its sidecar";
    EXPECT_TRUE(road.event_names().empty());
}

TEST(DevelopCommands, LightroomPresetsNeverOverwriteAndKeepTheChosenSettings) {
    DevelopRoad road;
    const auto lr = road.lightroom_item();
    const std::string first = road.export_preset(lr, "Name");
    // The blanks are trimmed before the file name is chosen, so this collides with the first
    // export and gets the number 2.
    const std::string second = road.export_preset(lr, "  Name ");
    EXPECT_EQ(first, (road.dest / "Name.xmp").string());
    EXPECT_EQ(second, (road.dest / "Name (2).xmp").string());

    const std::string doc = slurp(first);
    EXPECT_NE(doc.find(R"(<rdf:li xml:lang="x-default">Name</rdf:li>)"), std::string::npos) << doc;
    EXPECT_NE(doc.find(R"(<rdf:li xml:lang="x-default">Zelvik</rdf:li>)"), std::string::npos) << "the group";
    // The defaults keep tone, white balance, colour and curve; process settings always go, the
    // crop and ICC only when asked, a setting of no category never.
    for (const char* kept : {"crs:Version=\"15.0\"", "crs:Exposure2012=\"+0.50\"", "crs:Temperature=\"5200\"",
                             "crs:Saturation=\"-10\"", "<crs:ToneCurvePV2012>"})
        EXPECT_NE(doc.find(kept), std::string::npos) << kept;
    // Searched without prefix or value, so that neither an attribute nor an element of that name
    // gets through.
    for (const char* left : {"HasCrop", "ICCProfileName", "CameraModelRestriction"})
        EXPECT_EQ(doc.find(left), std::string::npos) << left;
    EXPECT_NE(slurp(second).find("crs:UUID"), std::string::npos);

    // Covers each way of giving a flag in the object form: true turns on, false turns off, null
    // counts as not given, and an unknown key is ignored.
    const std::string all = road.export_preset(
        lr, "All", R"("opts":{"icc":true,"crop":true,"tone":null,"whiteBalance":false,"unknown":1})");
    const std::string chosen = slurp(all);
    EXPECT_NE(chosen.find("crs:ICCProfileName=\"sRGB\""), std::string::npos);
    EXPECT_NE(chosen.find("crs:HasCrop=\"True\""), std::string::npos);
    EXPECT_NE(chosen.find("crs:Exposure2012"), std::string::npos) << "null keeps the default";
    EXPECT_EQ(chosen.find("crs:Temperature"), std::string::npos);
    EXPECT_EQ(chosen.find("CameraModelRestriction"), std::string::npos);
    // The array form in flag order: tone off, the rest as by default.
    EXPECT_EQ(slurp(road.export_preset(lr, "Arr", R"("opts":[false])")).find("crs:Exposure2012"),
              std::string::npos);
}

TEST(DevelopCommands, NamesAreCleanedByTheWriterAndBlankNamesTakeTheStem) {
    DevelopRoad road;
    const auto lr = road.lightroom_item();
    const auto c1 = road.capture_one_item();
    const std::string odd = road.export_preset(lr, "a/b:c");
    // Only the file name is cleaned, with "/" and ":" becoming "_"; the name stored inside the
    // preset stays as typed.
    EXPECT_EQ(odd, (road.dest / "a_b_c.xmp").string());
    EXPECT_NE(slurp(odd).find(R"(<rdf:li xml:lang="x-default">a/b:c</rdf:li>)"), std::string::npos);
    EXPECT_EQ(road.export_preset(lr, " \t "), (road.dest / "IMG_0001.xmp").string());
    // The separator turns into "_" and the leading dots are gone, leaving "_x".
    EXPECT_EQ(road.export_preset(lr, "../x"), (road.dest / "_x.xmp").string()) << "never outside the folder";

    // Capture One settings give a style whatever the name says, with no group.
    const std::string style = road.export_preset(c1, "Look.xmp", R"("opts":{"rotation":true})");
    // The extension is appended to the name, not swapped for the one typed.
    EXPECT_EQ(style, (road.dest / "Look.xmp.costyle").string());
    const std::string doc = slurp(style);
    EXPECT_NE(doc.find(R"(Name="Look.xmp")"), std::string::npos) << doc;
    EXPECT_NE(doc.find(R"(<E K="Rotation" V="90" />)"), std::string::npos) << doc;
    EXPECT_EQ(doc.find("Basic_Rating"), std::string::npos);
    EXPECT_EQ(doc.find("Group"), std::string::npos);
    // The exact list also proves that "../x" and the other odd names left no extra files here.
    EXPECT_EQ(road.dest_files(),
              (std::vector<std::string>{"IMG_0001.xmp", "Look.xmp.costyle", "_x.xmp", "a_b_c.xmp"}));
}

TEST(DevelopCommands, PresetsJoinTheOwnGroupAlreadyInTheDestination) {
    DevelopRoad road;
    const auto lr = road.lightroom_item();
    // The upper-case extension and the bare fragment, with no document around it, show that the
    // search for a group ignores the case of the extension and needs no complete preset.
    put(road.dest / "Older.XMP",
        "<crs:Group>\n <rdf:Alt>\n  <rdf:li xml:lang=\"x-default\">Zelvik Kesta</rdf:li>\n"
        " </rdf:Alt>\n</crs:Group>");
    // In an empty destination the group would be the shorter default; here the name found in the
    // older file is taken over.
    const std::string doc = slurp(road.export_preset(lr, "New"));
    EXPECT_NE(doc.find(R"(<rdf:li xml:lang="x-default">Zelvik Kesta</rdf:li>)"), std::string::npos) << doc;
}

TEST(DevelopCommands, AFailedWriteLeavesNoFileAndNothingToReveal) {
    DevelopRoad road;
    const auto lr = road.lightroom_item();
    // The commands hold this same context, so a seam changed after registration still takes
    // effect.
    road.context->seams.develop_write = short_write;
    EXPECT_EQ(road.export_preset(lr, "Name"), "error: io: failed to write whole buffer");
    EXPECT_TRUE(road.dest_files().empty());

    // The path the export would have written was not remembered.
    put(road.dest / "Name.xmp", "by hand");
    EXPECT_EQ(road.reveal((road.dest / "Name.xmp").string()), "error: not an exported preset");
    EXPECT_TRUE(road.revealed().empty());
}

TEST(DevelopCommands, RevealShowsOnlyRememberedFilesThatStillExist) {
    DevelopRoad road;
    const auto lr = road.lightroom_item();
    const std::string first = road.export_preset(lr, "p0");
    ASSERT_EQ(first, (road.dest / "p0.xmp").string());
    // Comparing std::filesystem paths with == overlooks the doubled slash but counts "." as a
    // component, so this spelling matches only if the "." is dropped as well.
    const std::string doubled = road.dest.parent_path().string() + "//presets/./p0.xmp";

    EXPECT_EQ(road.reveal(first), "null");
    EXPECT_EQ(road.reveal(doubled), "null") << "paths compare component by component";
    // This file does not exist either, yet the answer is about the export: being remembered is
    // checked before the file is looked for.
    EXPECT_EQ(road.reveal((road.dest / "other.xmp").string()), "error: not an exported preset");
    // The shell gets the path as the caller spelled it, not the remembered form.
    EXPECT_EQ(road.revealed(), (std::vector<std::string>{first, doubled}));

    fs::remove(first);
    // Still remembered but gone from the disk, which is a different error from a path never
    // exported.
    EXPECT_EQ(road.reveal(doubled), "error: " + doubled + ": not found");

    // 200 newer exports push the first one out; the second is still there.
    std::string second;
    // With p0 that makes 201 exports for 200 places, so p0 drops out and p1 becomes the oldest one
    // kept.
    for (int i = 1; i <= 200; ++i) {
        const std::string p = road.export_preset(lr, "p" + std::to_string(i));
        ASSERT_EQ(p.rfind("error", 0), std::string::npos) << p;
        if (i == 1)
            second = p;
    }
    // Puts the file back so that the refusal comes from the forgotten path and not from a missing
    // file.
    put(first, "again");
    EXPECT_EQ(road.reveal(first), "error: not an exported preset");
    EXPECT_EQ(road.reveal(second), "null");
    // The two early reveals and this last one; refused calls never reach the shell.
    EXPECT_EQ(road.revealed().size(), 3u);
}

// Calls the naming helper directly, without a library or files. A blank name, the ideographic
// space included, falls back to the source's stem, and a source without a stem to "Preset". A byte
// that is not valid UTF-8 becomes the replacement character. ".." is kept as it is, so adding
// ".costyle" gives three dots.
TEST(ShellHelpers, DevelopFileName) {
    struct Case {
        std::string preset;
        fs::path source;
        bool capture_one;
        std::string answer;
    } cases[] = {
        {"  Warm Film ", "/p/IMG_0001.CR3", false, "Warm Film.xmp"},
        {"Warm Film", "/p/IMG_0001.CR3", true, "Warm Film.costyle"},
        {"   ", "/p/IMG_0001.CR3", false, "IMG_0001.xmp"},
        {"\u3000\t", "/p/IMG_0001.CR3", true, "IMG_0001.costyle"},
        {"", "/p/IMG_0001.CR3", true, "IMG_0001.costyle"},
        {"", "/p/\xFF.CR3", false, "\uFFFD.xmp"},
        {"", "/", false, "Preset.xmp"},
        {"", "", true, "Preset.costyle"},
        // Left for the preset writer to clean: it is the one gate for preset names.
        {"a/b:c", "/p/a.jpg", false, "a/b:c.xmp"},
        {"..", "/p/a.jpg", true, "...costyle"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(app::develop_file_name(c.preset, c.source, c.capture_one), c.answer) << c.preset;
}
