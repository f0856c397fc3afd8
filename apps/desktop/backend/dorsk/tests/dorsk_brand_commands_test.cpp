// The brand and catalogue commands through the road against the loopback fake, and the logo
// file's name and content checks.
#include "dorsk_commands_support.hpp"
#include "dorsk_support.hpp"

#include "dorsk/dorsk_brand.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <fstream>

using namespace kesta;
using namespace kesta::app;
using namespace kesta::app::testing;

namespace dorsk_brand_commands_test {

namespace fs = std::filesystem;

// Registration of the two named commands is checked in the constructor, so a test body starts with
// that already tested. The default is an unpaired road; tests that expect requests to reach the
// fake pass true.
struct Rig : DorskRoad {
    explicit Rig(bool paired = false) : DorskRoad(paired) {
        expect_dorsk_registered(*this, {"dorsk_brand", "dorsk_set_packages"});
    }
};

std::vector<std::uint8_t> bytes_of(std::string_view text) {
    return {text.begin(), text.end()};
}

// The explicit length is the literal's full 8 bytes. The content test relies on it: the same
// signature cut to 7 bytes must be refused.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8);

struct TempDir {
    // The process id keeps test processes running at the same time apart, and the object's address
    // keeps two live TempDir objects in one process apart.
    fs::path dir = fs::temp_directory_path() / ("kesta-logo-" + std::to_string(::getpid()) + "-" +
                                                std::to_string(reinterpret_cast<std::uintptr_t>(this)));
    TempDir() { fs::create_directories(dir); }
    // The error_code overload reports a failed removal through ec instead of throwing, which in a
    // destructor would end the process.
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
    std::string file(std::string_view name, std::string_view content) {
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before the path is handed to a command. The view's length is what gets written, so the
        // zero padding from png_of reaches the file.
        std::ofstream(dir / name, std::ios::binary).write(content.data(), std::streamsize(content.size()));
        return (dir / name).string();
    }
};

// Builds a file of an exact size whose only picture data is the signature; the rest is zeros. The
// size must be at least 8, or resize would cut the signature itself.
std::string png_of(std::size_t size) {
    std::string out = kPng;
    out.resize(size, '\0');
    return out;
}

// The path is pasted into the JSON without escaping, so it must hold no quote or backslash.
std::string quoted(const std::string& path) {
    return R"({"path":")" + path + "\"}";
}

TEST(LogoChecks, Names) {
    // The extension is matched without regard to case and comes from the last real path component,
    // so "d.png/" and "d.png/." count as "d.png". A name that is nothing but ".png" has no
    // extension, and in "x.png.txt" the last one decides. The "\xff" case shows that a byte which
    // is not valid UTF-8 is refused.
    const std::pair<std::string_view, bool> cases[] = {
        {"a/logo.PNG", true}, {"logo.Jpeg", true}, {"x.jpg", true},  {"b.WEBP", true},  {"a.b.png", true},
        {"d.png/", true},     {"d.png/.", true},   {"x.gif", false}, {"x.jpe", false},  {"x.tif", false},
        {"x.png.txt", false}, {".png", false},     {"x.", false},    {".", false},      {"..", false},
        {"", false},          {"/", false},        {"noext", false}, {"x.\xff", false},
    };
    for (const auto& [name, ok] : cases)
        EXPECT_EQ(dorsk_brand::logo_ext_ok(name), ok) << name;
}

TEST(LogoChecks, Content) {
    const std::pair<std::string, bool> cases[] = {
        {kPng, true},
        {kPng.substr(0, 7), false},
        {"\xFF\xD8\xFF", true},
        {"\xFF\xD8", false},
        {"\xFF\xD8\xFE", false},
        {"RIFF????WEBP", true},
        {"RIFF????WAVE", false},
        {"RIFF????WEB", false},
        {"", false},
    };
    // The failure message prints the length because the content itself may be unprintable bytes.
    for (const auto& [content, ok] : cases)
        EXPECT_EQ(dorsk_brand::logo_magic_ok(bytes_of(content)), ok) << content.size();
}

TEST(BrandCommands, UnpairedAnswersNotPairedAndSendsNothing) {
    Rig rig;
    // The arguments here are well formed, so the pairing answer cannot be confused with an
    // argument error. The logo path does not exist, which shows that pairing is checked before the
    // file is: otherwise the answer would be about the missing file.
    const std::pair<std::string_view, std::string> calls[] = {
        {"dorsk_brand", "{}"},
        {"dorsk_remove_logo", "{}"},
        {"dorsk_set_brand", R"({"patch":{}})"},
        {"dorsk_brand_logo", R"({"path":"/nowhere/logo.png"})"},
        {"dorsk_packages", "{}"},
        {"dorsk_set_packages", R"({"catalog":{}})"},
    };
    for (const auto& [name, args] : calls)
        EXPECT_EQ(rig.road.answer(name, args), "error: dorsk-not-paired") << name;
    EXPECT_TRUE(rig.fake.log().empty());
    EXPECT_TRUE(rig.road.event_names().empty());
}

TEST(BrandCommands, ReadAndPatchTheBrand) {
    Rig rig(true);
    EXPECT_EQ(rig.road.answer("dorsk_brand", "{}"),
              Road::J(R"({"accent":null,"zalo":null,"hotline":null,"logoUrl":null})"));
    // A patch tells a null from a missing key: accent is sent as null, while hotline is not
    // mentioned and so stays out of the body. The welcomeDefaults object is sent whole, with the
    // kinds that were not given filled in as null.
    const std::string set = rig.road.answer(
        "dorsk_set_brand", R"({"patch":{"accent":null,"zalo":"","welcomeDefaults":{"wedding":"Chào"}}})");
    EXPECT_NE(set.find(R"("welcomeDefaults":{"fashion":null,"other":null,"wedding":"Chào"})"),
              std::string::npos)
        << set;
    // Searching with start position 0 tests for a prefix, so npos means the answer does not begin
    // with "error". The unknown key is dropped without complaint, which leaves the body "{}"
    // checked below.
    EXPECT_EQ(rig.road.answer("dorsk_set_brand", R"({"patch":{"other":1}})").rfind("error", 0),
              std::string::npos);
    auto log = rig.fake.log();
    ASSERT_EQ(log.size(), 3u);
    // Entry 0 is the read, so the first patch is entry 1. Bodies are compared as text, which makes
    // the key order part of the expectation: it is alphabetical here, not the order of the patch.
    EXPECT_EQ(
        log[1].body,
        R"({"accent":null,"welcomeDefaults":{"fashion":null,"other":null,"wedding":"Chào"},"zalo":""})");
    EXPECT_EQ(log[2].body, "{}");
    // Arguments are a parsed value already: a key given twice keeps the last, as every command's do.
    rig.road.answer("dorsk_set_brand", R"({"patch":{"zalo":"1","zalo":"2"}})");
    ASSERT_EQ(rig.fake.log().size(), 4u);
    EXPECT_EQ(rig.fake.log()[3].body, R"({"zalo":"2"})");
    // A `lib` is not read.
    EXPECT_EQ(rig.road.answer("dorsk_brand", R"({"lib":"elsewhere"})").rfind("error", 0), std::string::npos);
}

// The frame refuses these before any job: nothing reaches the service.
TEST(BrandCommands, ArgumentErrorsSendNothing) {
    Rig rig(true);
    const std::string tier = R"({"id":"p1","name":"G","price":0,"includedCount":1})";
    // Prices and counts must be JSON integers: 1.5, 0.5, "1" and null are refused, and
    // 9223372036854775808 is one more than a signed 64-bit integer can hold. A null extraPrice is
    // an error although a missing one is accepted, and a tier must bring its includedCount.
    const std::pair<std::string_view, std::string> cases[] = {
        {"dorsk_set_brand", R"({})"},
        {"dorsk_set_brand", R"({"patch":"x"})"},
        {"dorsk_set_brand", R"({"patch":{"accent":1}})"},
        {"dorsk_set_brand", R"({"patch":{"welcomeDefaults":"x"}})"},
        {"dorsk_brand_logo", R"({"path":7})"},
        {"dorsk_brand_logo", R"({})"},
        {"dorsk_set_packages", R"({"catalog":[]})"},
        {"dorsk_set_packages", R"({"catalog":{"extraPrice":1.5}})"},
        {"dorsk_set_packages", R"({"catalog":{"extraPrice":"1"}})"},
        {"dorsk_set_packages", R"({"catalog":{"extraPrice":null}})"},
        {"dorsk_set_packages", R"({"catalog":{"extraPrice":9223372036854775808}})"},
        {"dorsk_set_packages",
         R"({"catalog":{"tiers":[{"id":"p1","name":"G","price":0.5,"includedCount":1}]}})"},
        {"dorsk_set_packages",
         R"({"catalog":{"tiers":[{"id":"p1","name":"G","price":0,"includedCount":null}]}})"},
        {"dorsk_set_packages", R"({"catalog":{"tiers":[{"id":"p1","name":"G","price":0}]}})"},
        {"dorsk_set_packages", R"({"catalog":{"tiers":[{"id":1,"name":"G","price":0,"includedCount":1}]}})"},
    };
    for (const auto& [name, args] : cases) {
        const std::string got = rig.road.answer(name, args);
        // Just the fixed start of the message is compared, as the text after the backquote differs
        // from case to case.
        EXPECT_EQ(got.rfind("error: invalid args `", 0), 0u) << args << ": " << got;
    }
    EXPECT_TRUE(rig.fake.log().empty());
    // A missing `tiers` is empty and a missing `extraPrice` 0.
    EXPECT_EQ(rig.road.answer("dorsk_set_packages", R"({"catalog":{}})"),
              Road::J(R"({"tiers":[],"extraPrice":0})"));
    EXPECT_EQ(rig.road.answer("dorsk_set_packages", R"({"catalog":{"tiers":[)" + tier + "]}}"),
              Road::J(R"({"tiers":[)" + tier + R"(],"extraPrice":0})"));
}

TEST(BrandCommands, LogoFileSteps) {
    Rig rig(true);
    TempDir tmp;
    // Exactly kMaxLogoBytes is still accepted; the over.png case below is one byte larger. The
    // name says JPEG while the content is PNG, so the image/png header checked below shows that
    // the type comes from the content.
    const std::string whole = tmp.file("big.jpg", png_of(dorsk_brand::kMaxLogoBytes));
    const std::string answer = rig.road.answer("dorsk_brand_logo", quoted(whole));
    EXPECT_NE(answer.find(R"("logoUrl":")"), std::string::npos) << answer;
    ASSERT_EQ(rig.fake.log().size(), 1u);
    EXPECT_EQ(rig.fake.log()[0].header("Content-Type"), "image/png");

    fs::create_directories(tmp.dir / "d.png");
    const std::string fifo = (tmp.dir / "x.png").string();
    // A plain blocking open of a FIFO for reading waits for a writer, and none exists here. A
    // command that opened it that way would hang this test instead of failing it.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<std::string, std::string> cases[] = {
        {tmp.file("over.png", png_of(dorsk_brand::kMaxLogoBytes + 1)), "Logo tối đa 256 KB."},
        {tmp.file("two.png", "\x89P"), "File không phải ảnh PNG, JPEG hoặc WebP."},
        {tmp.file("text.png", "hello, not a picture"), "File không phải ảnh PNG, JPEG hoặc WebP."},
        {tmp.file("short.webp", "RIFF????WEB"), "File không phải ảnh PNG, JPEG hoặc WebP."},
        {tmp.file("logo.gif", kPng), "Logo phải là PNG, JPEG hoặc WebP."},
        {tmp.file(".png", kPng), "Logo phải là PNG, JPEG hoặc WebP."},
        {fifo, "File không phải ảnh PNG, JPEG hoặc WebP."},
        {(tmp.dir / "missing.png").string(), "No such file or directory"},
        {(tmp.dir / "d.png").string(), "Is a directory"},
    };
    // The message is searched for inside the answer, and the "error: " prefix is checked on its
    // own.
    for (const auto& [path, error] : cases) {
        const std::string got = rig.road.answer("dorsk_brand_logo", quoted(path));
        EXPECT_NE(got.find(error), std::string::npos) << path << ": " << got;
        EXPECT_EQ(got.rfind("error: ", 0), 0u) << got;
    }
    // The one request is the accepted upload from the start, so none of the refused files was
    // sent.
    EXPECT_EQ(rig.fake.log().size(), 1u);
}

TEST(PackageCommands, CatalogueChecksSendNothing) {
    Rig rig(true);
    // Price and count are taken as text so that a number goes into the JSON exactly as written.
    auto tier = [](std::string id, std::string name, std::string price = "0", std::string count = "1") {
        return R"({"id":")" + id + R"(","name":")" + name + R"(","price":)" + price + R"(,"includedCount":)" +
               count + "}";
    };
    auto set = [&](std::string tiers, std::string extra = "0") {
        return rig.road.answer("dorsk_set_packages",
                               R"({"catalog":{"tiers":[)" + tiers + R"(],"extraPrice":)" + extra + "}}");
    };
    const std::string id_err = "error: dữ liệu không hợp lệ: mã gói phải là p1…p8 và không trùng";
    const std::string name_err = "error: dữ liệu không hợp lệ: tên gói 1–40 ký tự";
    const std::string num_err = "error: dữ liệu không hợp lệ: giá hoặc số ảnh của gói không hợp lệ";
    const std::string extra_err = "error: dữ liệu không hợp lệ: giá ảnh dư không hợp lệ";
    std::string nine;
    // The ids run p2 to p8, then p1, then p2 again, so the list has both a ninth tier and a
    // duplicate id. The expected answer is the one about the count, which shows that the count is
    // checked before the ids.
    for (int i = 1; i <= 9; ++i)
        nine += (i > 1 ? "," : "") + tier("p" + std::to_string(i % 8 + 1), "G");
    // The commands run while this array is being built; the loop below just compares. Tiers are
    // checked one after another: with a blank name in the first and the bad id p9 in the second,
    // the name error is the one answered. The numbers sit one step outside their limits, for
    // example 5001 photos where 5000 passes below.
    const std::pair<std::string, std::string> refused[] = {
        {set(nine), "error: dữ liệu không hợp lệ: tối đa 8 gói"},
        {set(tier("p9", "G")), id_err},
        {set(tier("P1", "G")), id_err},
        {set(tier("p0", "G")), id_err},
        {set(tier("p10", "G")), id_err},
        {set(tier("p1", "G") + "," + tier("p1", "H")), id_err},
        {set(tier("p1", "   ")), name_err},
        {set(tier("p1", "   ") + "," + tier("p9", "G")), name_err},
        {set(tier("p1", "G", "10000000001")), num_err},
        {set(tier("p1", "G", "0", "0")), num_err},
        {set(tier("p1", "G", "0", "5001")), num_err},
        {set("", "1000000001"), extra_err},
        {set("", "-1"), extra_err},
    };
    for (const auto& [got, want] : refused)
        EXPECT_EQ(got, want);
    EXPECT_TRUE(rig.fake.log().empty());

    // Forty multi-byte letters are accepted, so the name limit counts characters and not bytes.
    std::string letters;
    for (int i = 0; i < 40; ++i)
        letters += "ệ";
    // With its spaces this name has 44 characters, yet it passes: the outer spaces do not count
    // towards the 40. They are still sent and returned as typed.
    const std::string spaced = "  " + std::string(40, 'x') + "  ";
    const std::string ok =
        set(tier("p3", letters, "10000000000", "5000") + "," + tier("p1", spaced), "1000000000");
    // The tiers come back in the order given, p3 before p1, so the catalogue is not sorted by id.
    EXPECT_EQ(ok, Road::J(R"({"tiers":[)" + tier("p3", letters, "10000000000", "5000") + "," +
                          tier("p1", spaced) + R"(],"extraPrice":1000000000})"));
    ASSERT_EQ(rig.fake.log().size(), 1u);
    EXPECT_NE(rig.fake.log()[0].body.find(spaced), std::string::npos);
    EXPECT_EQ(rig.road.answer("dorsk_packages", "{}"), ok);
}

} // namespace dorsk_brand_commands_test
