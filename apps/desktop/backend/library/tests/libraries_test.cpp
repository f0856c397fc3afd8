/*
 * Exercises the registry of photo libraries: load turns libraries.json into a Registry, save
 * writes it back, create adds an entry, and infos builds the view with keys and icons. Tests that
 * touch the disk work in a Fixture, whose data folder does not exist until a test creates it or
 * writes into it. Error texts and the saved JSON are compared character for character, so a change
 * to either needs a change here.
 */
#include "library/library_registry.hpp"

#include "shell_test_support.hpp"

#include "kesta/base/base64.hpp"
#include "kesta/base/siphash.hpp"
#include "kesta/base/testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace fs = std::filesystem;
namespace lib = kesta::app::libraries;
using kesta::app::testing::read_file;
using kesta::app::testing::write_file;

namespace {

struct Fixture {
    kesta::TempDir dir{"kesta-libs"};
    fs::path data() const { return dir / "data"; }
    // The default library sits beside the libraries folder, not in it, yet load accepts it and
    // falls back to it.
    fs::path def() const { return data() / "library.sqlite"; }
    fs::path in_libs(std::string_view name) const { return data() / "libraries" / name; }
    void registry(std::string_view text) const { write_file(data() / "libraries.json", text); }
};

// Inserts name and path without JSON escaping, so callers must pass text free of quotes and
// backslashes.
std::string entry_json(std::string_view name, const fs::path& p) {
    return fmt::format(R"({{"name":"{}","path":"{}"}})", name, p.string());
}

} // namespace

TEST(Libraries, LibKeyMatchesWorkedExamplesAndIgnoresSpelling) {
    // Keys come from the path's components, so doubled slashes, inner dots and a trailing slash
    // vanish. The root does not count either: relative a/b.sqlite shares its key with /a/b.sqlite,
    // although same_path tells those two apart.
    for (const char* p : {"/a/b.sqlite", "/a//b.sqlite", "/a/./b.sqlite", "/a/b.sqlite/", "a/b.sqlite"})
        EXPECT_EQ(lib::lib_key(p), "83d3cb61a6ee8a3c") << p;
    EXPECT_EQ(lib::lib_key("/x"), "2c4ca715b3ef6561");
    EXPECT_NE(lib::lib_key("./a/b.sqlite"), lib::lib_key("/a/b.sqlite"))
        << "a leading . of a relative path counts";
    // Both paths join to the letters abc; without the lengths in the hash they would collide.
    EXPECT_NE(lib::lib_key("/ab/c"), lib::lib_key("/a/bc")) << "the length counter tells components apart";
    // The reference vector of SipHash-1-3 with keys zero over the empty message.
    EXPECT_EQ(kesta::siphash13(""), 0xd1fba762150c532cULL);
}

TEST(Libraries, LoadWithoutFileOrWithAnInvalidOneGivesTheDefaultLibrary) {
    Fixture fx;
    // The first string is a marker for having no file at all, which differs from the empty file
    // tested next.
    const std::string cases[] = {
        "<no file>",
        "",
        "{",
        "[]",
        R"({"current":null})",                                     // no libraries
        R"({"current":null,"libraries":[{"name":"A"}]})",          // entry without path
        R"({"current":5,"libraries":[]})",                         // wrong type
        R"({"libraries":[],"libraries":[]})",                      // key twice
        R"({"current":null,"libraries":[]} x)",                    // trailing text
        R"({"current":null,"libraries":[{"name":"A","path":7}]})", // path not a string
    };
    for (const auto& text : cases) {
        fs::remove(fx.data() / "libraries.json");
        if (text != "<no file>")
            fx.registry(text);
        lib::Registry reg = lib::load(fx.data());
        ASSERT_EQ(reg.libraries.size(), 1u) << text;
        EXPECT_EQ(reg.libraries[0], (lib::Entry{"Zelvik", fx.def()})) << text;
        EXPECT_EQ(reg.current, fx.def()) << text;
    }
    // The last case's text is still on disk, so the fallback existed only in memory.
    EXPECT_EQ(read_file(fx.data() / "libraries.json"), cases[std::size(cases) - 1]) << "load never writes";
}

TEST(Libraries, LoadKeepsOnlyPathsInsideTheLibrariesFolder) {
    Fixture fx;
    const fs::path studio = fx.in_libs("Studio.sqlite");
    // Three entries must go: Card lies elsewhere, Up climbs out through .., and Near only shares
    // the text prefix, since libraries2 is a different component. The unknown key extra does not
    // invalidate the file.
    fx.registry(fmt::format(
        R"({{"current":"{}","libraries":[{},{},{},{},{},{}], "extra": 1}})",
        (fx.data() / "libraries/../x.sqlite").string(), entry_json("Card", "/Volumes/Card/old.sqlite"),
        entry_json("Up", fx.data() / "libraries/../x.sqlite"),
        entry_json("Near", fx.data() / "libraries2/x.sqlite"), entry_json("Studio", studio),
        entry_json("Home", fx.def()), entry_json("Twin", studio)));
    lib::Registry reg = lib::load(fx.data());
    // Twin repeats Studio's path and both stay: load does not remove duplicates. Home survives
    // outside the folder because its path is the default's, and it keeps its own name instead of
    // Zelvik.
    const std::vector<lib::Entry> want = {{"Studio", studio}, {"Home", fx.def()}, {"Twin", studio}};
    EXPECT_EQ(reg.libraries, want) << "the default keeps its name and place; no second default entry";
    EXPECT_EQ(reg.current, fx.def()) << "a current path that was dropped falls back to the default";
}

TEST(Libraries, CurrentStaysAsWrittenAndInfosMarkEveryMatchingEntry) {
    Fixture fx;
    const fs::path a = fx.in_libs("A.sqlite");
    const std::string spelled = (fx.data() / "libraries//A.sqlite").string();
    fx.registry(fmt::format(R"({{"current":"{}","libraries":[{},{}]}})", spelled, entry_json("A", a),
                            entry_json("A again", a)));
    lib::Registry reg = lib::load(fx.data());
    EXPECT_EQ(reg.current, fs::path(spelled));
    auto infos = lib::infos(reg);
    // The file lists two entries without the default, so the default is put in front and the count
    // becomes three.
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[0].name, "Zelvik");
    EXPECT_FALSE(infos[0].current);
    // The current mark goes by path, not by position, so both entries for A.sqlite get it, despite
    // the doubled slash.
    EXPECT_TRUE(infos[1].current);
    EXPECT_TRUE(infos[2].current);
    EXPECT_EQ(infos[1].key, lib::lib_key(a));
    // A has no icon file, and its JSON then has no icon key at all rather than a null.
    EXPECT_EQ(
        kesta::json::to_json(infos[1]).value(),
        fmt::format(R"({{"key":"{}","name":"A","path":"{}","current":true}})", infos[1].key, a.string()));
}

TEST(Libraries, SaveWritesTheExactPrettyFormPrivatelyAndRoundTrips) {
    Fixture fx;
    fs::create_directories(fx.data());
    lib::Registry reg{fx.def(), {{"Zelvik", fx.def()}, {"Đám \"cưới\"", fx.in_libs("Đám cưới.sqlite")}}};
    ASSERT_TRUE(lib::save(fx.data(), reg));
    const std::string d = fx.data().string();
    EXPECT_EQ(read_file(fx.data() / "libraries.json"),
              "{\n  \"current\": \"" + d +
                  "/library.sqlite\",\n  \"libraries\": [\n    {\n      \"name\": \"Zelvik\",\n"
                  "      \"path\": \"" +
                  d +
                  "/library.sqlite\"\n    },\n    {\n      \"name\": \"Đám \\\"cưới\\\"\",\n"
                  "      \"path\": \"" +
                  d + "/libraries/Đám cưới.sqlite\"\n    }\n  ]\n}");
    struct stat st{};
    ASSERT_EQ(::stat((fx.data() / "libraries.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(lib::load(fx.data()), reg);

    ASSERT_TRUE(lib::save(fx.data(), lib::Registry{std::nullopt, {}}));
    EXPECT_EQ(read_file(fx.data() / "libraries.json"), "{\n  \"current\": null,\n  \"libraries\": []\n}");
    // One directory entry after two saves also means that replacing a valid registry makes no .bad
    // copy.
    EXPECT_EQ(std::distance(fs::directory_iterator(fx.data()), fs::directory_iterator()), 1)
        << "no temporary file is left behind";
}

TEST(Libraries, SaveRefusesNonUtf8PathsBeforeWriting) {
    Fixture fx;
    fs::create_directories(fx.data());
    fx.registry("{\"current\":null,\"libraries\":[]}");
    // The byte 0xff occurs in no valid UTF-8 text, so this path cannot be written as a JSON
    // string.
    lib::Registry reg{fx.def(), {{"Bad", fx.in_libs("bad\xff.sqlite")}}};
    auto r = lib::save(fx.data(), reg);
    ASSERT_FALSE(r);
    EXPECT_EQ(read_file(fx.data() / "libraries.json"), "{\"current\":null,\"libraries\":[]}");
}

TEST(Libraries, SaveOverAnUnreadableRegistryKeepsTheOldFileAside) {
    Fixture fx;
    // The closing ] and } are missing, so load falls back to the default, and the next save would
    // wipe out the listed name and path if it did not set the old file aside.
    const std::string broken = R"({"current":null,"libraries":[{"name":"Cưới 2024","path":"/x/y.sqlite"})";
    fx.registry(broken);
    lib::Registry reg = lib::load(fx.data());
    ASSERT_TRUE(lib::save(fx.data(), reg));
    EXPECT_EQ(read_file(fx.data() / "libraries.json.bad"), broken);
    EXPECT_EQ(lib::load(fx.data()), reg);

    // A valid registry is simply replaced; the earlier copy stays as it was.
    ASSERT_TRUE(lib::save(fx.data(), lib::Registry{fx.def(), {}}));
    EXPECT_EQ(read_file(fx.data() / "libraries.json.bad"), broken);
}

TEST(Libraries, CleanNameFollowsTheNameRule) {
    struct Case {
        std::string given;
        std::string want; // empty: refused
    };
    // In the first case the leading blanks and dots, the / and ?, and the closing blanks all go,
    // which leaves MyLib. The third literal is split because a hex escape swallows following hex
    // digits, and c and d are such digits. The limit is 64 characters: á plus 63 b makes 65 bytes
    // and still fits.
    const Case cases[] = {
        {"  .. My/Lib?  ", "MyLib"},
        {"Đám cưới", "Đám cưới"},
        {"a\tb\x7f"
         "c\xc2\x85"
         "d",
         "abcd"},
        {"\"*/:<>?\\|x", "x"},
        {"...", ""},
        {" \u3000 ", ""},
        {"  . . x", ". x"}, // the leading dots go once, with the white space around them
        {std::string(70, 'a'), std::string(64, 'a')},
        {std::string(64, 'a') + "  b", std::string(64, 'a')},
        {"\u00e1" + std::string(70, 'b'), "\u00e1" + std::string(63, 'b')}, // characters, not bytes
    };
    for (const auto& c : cases) {
        auto r = lib::clean_name(c.given);
        if (c.want.empty()) {
            ASSERT_FALSE(r) << c.given;
            EXPECT_EQ(r.error(), "Tên kho ảnh không hợp lệ");
        } else {
            ASSERT_TRUE(r) << c.given;
            EXPECT_EQ(*r, c.want) << c.given;
        }
    }
}

TEST(Libraries, CreateAppendsANewEntryOrRefusesTakenNames) {
    Fixture fx;
    std::vector<lib::Entry> entries{{"Zelvik", fx.def()},
                                    {"Wedding", fx.in_libs("Wedding.sqlite")},
                                    {"Đám cưới", fx.in_libs("Đám cưới.sqlite")}};

    auto made = lib::create(fx.data(), entries, "  ..  My/Lib?  ");
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(*made, (lib::Entry{"MyLib", fx.in_libs("MyLib.sqlite")}));
    EXPECT_EQ(entries.back(), *made);
    EXPECT_TRUE(fs::is_directory(fx.data() / "libraries"));
    EXPECT_FALSE(fs::exists(fx.in_libs("MyLib.sqlite"))) << "no database is made here";

    // Only the case differs from Wedding, so the name is taken; the message quotes the name as
    // asked for, not as stored.
    auto same = lib::create(fx.data(), entries, "wedding");
    ASSERT_FALSE(same);
    EXPECT_EQ(same.error(), "Đã có kho ảnh tên \"wedding\"");
    EXPECT_TRUE(lib::create(fx.data(), entries, "ĐÁM CƯỚI")) << "only A to Z fold";

    // No entry is called Busy, yet something already sits at its path; even a folder blocks the
    // name.
    fs::create_directories(fx.in_libs("Busy.sqlite"));
    auto taken = lib::create(fx.data(), entries, "Busy");
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), "Đã có file kho ảnh \"Busy\"");

    fs::create_symlink(fx.dir / "nowhere", fx.in_libs("Ghost.sqlite"));
    EXPECT_TRUE(lib::create(fx.data(), entries, "Ghost")) << "a dangling link leaves the name free";

    const auto before = entries;
    EXPECT_FALSE(lib::create(fx.data(), entries, "..."));
    EXPECT_EQ(entries, before);

    // A plain file named libraries keeps the folder from being created, which is an I/O failure
    // rather than a refused name. The list must stay empty even then.
    Fixture blocked;
    write_file(blocked.data() / "libraries", "a file in the way");
    std::vector<lib::Entry> none;
    auto io = lib::create(blocked.data(), none, "X");
    ASSERT_FALSE(io);
    EXPECT_NE(io.error().find("(os error"), std::string::npos) << io.error();
    EXPECT_TRUE(none.empty());
}

TEST(Libraries, InfosCarryUsableIconsAndWarnAboutOthers) {
    Fixture fx;
    // Held in an optional so that reset can end the capture before the assertions run; the
    // warnings are copied out first.
    std::optional<kesta::log::testing::LogCapture> log(std::in_place);
    const fs::path exact = fx.in_libs("Exact.sqlite"), big = fx.in_libs("Big.sqlite"),
                   jpeg = fx.in_libs("Jpeg.sqlite"), none = fx.in_libs("None.sqlite");
    std::string png = "\x89PNG\r\n\x1a\n";
    // Padding to exactly kMaxIconBytes shows that the limit is inclusive; Big gets one byte more
    // and is rejected.
    png.resize(lib::kMaxIconBytes, 'x');
    write_file(fx.in_libs("Exact.icon.png"), png);
    write_file(fx.in_libs("Big.icon.png"), png + "x");
    write_file(fx.in_libs("Jpeg.icon.png"), "\xff\xd8\xff\xe0 not a png");
    // Five bytes that match just the first four of the PNG signature are accepted, so the check
    // looks no further than those four. The icon's name is the database's with .sqlite replaced by
    // .icon.png.
    write_file(fx.data() / "library.icon.png", "\x89PNG!");

    lib::Registry reg{fx.def(),
                      {{"Zelvik", fx.def()}, {"Exact", exact}, {"Big", big}, {"Jpeg", jpeg}, {"None", none}}};
    auto infos = lib::infos(reg);
    const auto warnings = log->joined(kesta::log::Level::Warn);
    log.reset();
    ASSERT_EQ(infos.size(), 5u);
    EXPECT_EQ(infos[0].icon, "data:image/png;base64,iVBORyE=");
    ASSERT_TRUE(infos[1].icon);
    auto span = std::span(reinterpret_cast<const std::uint8_t*>(png.data()), png.size());
    EXPECT_EQ(*infos[1].icon, "data:image/png;base64," + kesta::base64_encode(span));
    EXPECT_FALSE(infos[2].icon);
    EXPECT_FALSE(infos[3].icon);
    EXPECT_FALSE(infos[4].icon);
    // None is absent here: a missing icon file raises no warning. The others follow the order of
    // the entries.
    EXPECT_EQ(warnings,
              (std::vector<std::string>{
                  "zelvik_kesta_lib::libraries: library icon of " + big.string() + " is not a usable PNG",
                  "zelvik_kesta_lib::libraries: library icon of " + jpeg.string() + " is not a usable PNG",
              }));
}
