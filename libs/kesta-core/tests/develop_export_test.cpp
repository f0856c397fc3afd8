// Preset export: the exact text of both formats, the kept settings, escaping, UUIDs, the preset
// group of a folder and writing under a free name. expat checks that every document is XML.
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/develop.hpp"

#include <expat.h>
#include <gtest/gtest.h>

#include <dirent.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

using namespace kesta;
using namespace kesta::core::develop;
namespace fs = std::filesystem;

namespace {

// The parser is namespace-aware, so a prefix that is used without being declared is an error as
// well. XML_TRUE marks the text as complete, which makes an element left open fail instead of
// waiting for more input.
bool preset_is_xml(std::string_view text) {
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> p(XML_ParserCreateNS(nullptr, ' '),
                                                              XML_ParserFree);
    return XML_Parse(p.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
}

// A file that can't be opened gives an empty string, not an error.
std::string file_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// The form ^[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}$.
bool uuid_form(std::string_view u) {
    // The length is settled first, so the fixed positions read below exist.
    if (u.size() != 36)
        return false;
    for (std::size_t i = 0; i < u.size(); ++i) {
        const char c = u[i];
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (c != '-')
                return false;
        } else if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) {
            return false;
        }
    }
    // Position 14 holds the version digit. Position 19 holds the variant, whose two top bits must
    // be 10, which leaves 8, 9, A and B.
    return u[14] == '4' && std::string_view("89AB").find(u[19]) != std::string_view::npos;
}

// Every UUID of the text replaced by "UUID".
std::string masked_uuids(std::string text) {
    // Adding 36 on the left avoids subtracting from an unsigned size, which would wrap for short
    // texts. The size is read again on each pass because every replacement shortens the text by 32
    // characters.
    for (std::size_t i = 0; i + 36 <= text.size(); ++i)
        if (uuid_form(std::string_view(text).substr(i, 36)))
            text.replace(i, 36, "UUID");
    return text;
}

DevelopSettings lr(std::map<std::string, std::string> s) {
    return DevelopSettings{std::nullopt, std::move(s), DevelopSource::Lightroom};
}

// Every preset made through this helper is also checked to be well-formed XML. On failure it
// records the error and returns an empty text, so the calling test goes on.
std::string lr_preset(const DevelopSettings& s, const ExportOpts& o, std::string_view name = "P") {
    auto r = to_lr_preset(s, name, o);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    EXPECT_TRUE(preset_is_xml(r.value_or(""))) << r.value_or("");
    return r.value_or("");
}

// Switches off the seven groups that are on by default. The others are off already, as
// DefaultsKeepTheLook checks, so nothing optional is left.
ExportOpts all_off() {
    ExportOpts o;
    o.tone = o.white_balance = o.color = o.curve = o.presence = o.grain_vignette = o.black_white = false;
    return o;
}

ssize_t failing_write(int fd, const void* data, std::size_t size) {
    // Half of the text lands, then the disk is full.
    static thread_local int calls = 0;
    // Calls alternate between a short write and a failure. For 4096 bytes the first call stores
    // 2048, so the caller has to come back for the rest and then meets the full disk with part of
    // the file written. The counter outlives a test, so an odd number of calls would make the next
    // user start with the failure.
    if (calls++ % 2 == 0)
        return ::write(fd, data, size / 2);
    // The caller's error text is built from errno, so it has to be set along with the -1.
    errno = ENOSPC;
    return -1;
}

// Reports no progress and no error. A caller that loops until all is written would never end if it
// did not treat 0 as a failure.
ssize_t zero_write(int, const void*, std::size_t) {
    return 0;
}

} // namespace

TEST(PresetExport, DefaultsKeepTheLook) {
    const ExportOpts d = ExportOpts::defaults();
    EXPECT_EQ(d.preset_group, "Zelvik");
    const bool on[] = {d.tone,     d.white_balance,  d.color,      d.curve,
                       d.presence, d.grain_vignette, d.black_white};
    const bool off[] = {d.sharpen_noise, d.crop,         d.rotation, d.flip, d.geometry,
                        d.lens_profile,  d.rating_label, d.masks,    d.icc};
    for (bool b : on)
        EXPECT_TRUE(b);
    for (bool b : off)
        EXPECT_FALSE(b);
}

TEST(PresetExport, LightroomPresetText) {
    // Each entry takes a different path: Exposure2012 and Version become attributes, and the
    // curve, whose value is itself markup, becomes a child element. CropTop is dropped because
    // crop is off by default, and Odd because the key is unknown.
    const auto s = lr({{"Exposure2012", "+0.50"},
                       {"ToneCurvePV2012", "<rdf:Seq><rdf:li>0, 0</rdf:li></rdf:Seq>"},
                       {"Version", "15.0"},
                       {"CropTop", "0.1"},
                       {"Odd", "x"}});
    ExportOpts o;
    o.preset_group = "G & H";
    // The text is compared to the last byte, including indentation and the final line break. Only
    // the UUID is masked, since it is new on every export.
    const std::string want = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Adobe XMP Core 7.0-c000">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about=""
   xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"
   crs:PresetType="Normal"
   crs:Cluster=""
   crs:UUID="UUID"
   crs:SupportsAmount2="True"
   crs:SupportsAmount="False"
   crs:SupportsColor="True"
   crs:SupportsMonochrome="True"
   crs:SupportsHighDynamicRange="True"
   crs:SupportsNormalDynamicRange="True"
   crs:SupportsSceneReferred="True"
   crs:SupportsOutputReferred="True"
   crs:HasSettings="True"
   crs:Exposure2012="+0.50"
   crs:Version="15.0">
   <crs:Name>
    <rdf:Alt>
     <rdf:li xml:lang="x-default">a &lt;b&gt;</rdf:li>
    </rdf:Alt>
   </crs:Name>
   <crs:ShortName>
    <rdf:Alt>
     <rdf:li xml:lang="x-default"></rdf:li>
    </rdf:Alt>
   </crs:ShortName>
   <crs:SortName>
    <rdf:Alt>
     <rdf:li xml:lang="x-default"></rdf:li>
    </rdf:Alt>
   </crs:SortName>
   <crs:Group>
    <rdf:Alt>
     <rdf:li xml:lang="x-default">G &amp; H</rdf:li>
    </rdf:Alt>
   </crs:Group>
   <crs:Description>
    <rdf:Alt>
     <rdf:li xml:lang="x-default"></rdf:li>
    </rdf:Alt>
   </crs:Description>
   <crs:ToneCurvePV2012>
    <rdf:Seq><rdf:li>0, 0</rdf:li></rdf:Seq>
   </crs:ToneCurvePV2012>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
)";
    EXPECT_EQ(masked_uuids(lr_preset(s, o, "a <b>")), want);
}

TEST(PresetExport, KeptSettingsAndSupportFlags) {
    // Version and ProcessVersion are kept even when every group is off, while Crop is dropped in
    // all the cases below.
    const std::map<std::string, std::string> base = {{"Version", "15"},
                                                     {"ProcessVersion", "11"},
                                                     {"Temperature", "5000"},
                                                     {"Vibrance", "3"},
                                                     {"Crop", "1"}};
    auto gray = base;
    // The upper-case value must count as true: with it kept, the preset no longer claims to
    // support color.
    gray["ConvertToGrayscale"] = "TRUE";
    ExportOpts bw_off;
    bw_off.black_white = false;
    // The two support flags follow from what is kept, not from what the source held. With only the
    // version keys left both are "True"; with color settings kept, monochrome becomes "False".
    // Keeping the grayscale switch turns the pair round, and dropping it gives the same flags as
    // the defaults.
    const struct {
        const char* what;
        std::map<std::string, std::string> settings;
        ExportOpts opts;
        std::vector<std::string> kept_keys;
        const char* color;
        const char* mono;
    } cases[] = {
        {"every flag off", base, all_off(), {"ProcessVersion", "Version"}, "True", "True"},
        {"defaults", base, {}, {"ProcessVersion", "Temperature", "Version", "Vibrance"}, "True", "False"},
        {"grayscale kept",
         gray,
         {},
         {"ConvertToGrayscale", "ProcessVersion", "Temperature", "Version", "Vibrance"},
         "False",
         "True"},
        {"grayscale dropped",
         gray,
         bw_off,
         {"ProcessVersion", "Temperature", "Version", "Vibrance"},
         "True",
         "False"},
    };
    for (const auto& c : cases) {
        // Keys are collected in the order given, so the comparison also requires them to be
        // sorted.
        std::vector<std::string> keys;
        for (const auto& kv : kept_settings(lr(c.settings), c.opts))
            keys.push_back(kv.first);
        EXPECT_EQ(keys, c.kept_keys) << c.what;
        const std::string text = lr_preset(lr(c.settings), c.opts);
        EXPECT_NE(text.find(std::string("crs:SupportsColor=\"") + c.color + "\""), std::string::npos)
            << c.what;
        EXPECT_NE(text.find(std::string("crs:SupportsMonochrome=\"") + c.mono + "\""), std::string::npos)
            << c.what;
    }
}

TEST(PresetExport, CaptureOneStyleAndCrossFormat) {
    // The key with markup characters is kept here and escaped, because this format writes keys as
    // attribute values and not as XML names. UsmAmount is known but off by default; Odd is
    // unknown.
    const DevelopSettings c1{fs::path("x.cos"),
                             {{"Exposure", "1\"2"}, {"Bw<\"&>", "v"}, {"UsmAmount", "3"}, {"Odd", "x"}},
                             DevelopSource::CaptureOne};
    auto style = to_costyle(c1, "a/b:c", {});
    ASSERT_TRUE(style) << style.error().text();
    EXPECT_TRUE(preset_is_xml(*style)) << *style;
    // The slash and colon of the name stay as they are in the document; they are replaced only
    // when a file name is made.
    EXPECT_EQ(masked_uuids(*style),
              "<?xml version=\"1.0\"?>\n<SL Engine=\"1300\" Name=\"a/b:c\" UUID=\"UUID\">\n"
              "\t<E K=\"Bw&lt;&quot;&amp;&gt;\" V=\"v\" />\n"
              "\t<E K=\"Exposure\" V=\"1&quot;2\" />\n</SL>\n");
    ExportOpts odd_kept = all_off();
    // With tone as the only group left on, Exposure is the one setting that remains.
    odd_kept.tone = true;
    EXPECT_EQ(kept_settings(c1, odd_kept).size(), 1u) << "unknown keys are never exported";

    const auto lrs = lr({{"Exposure2012", "1\"2"}});
    EXPECT_NE(lr_preset(lrs, {}).find("crs:Exposure2012=\"1&quot;2\""), std::string::npos);

    // The source recorded in the settings decides, so each exporter refuses the other's settings
    // before it writes any text.
    auto wrong1 = to_costyle(lrs, "p", {});
    ASSERT_FALSE(wrong1);
    EXPECT_EQ(wrong1.error().text(), "invalid argument: settings are not CaptureOne; no cross-format export");
    auto wrong2 = to_lr_preset(c1, "p", {});
    ASSERT_FALSE(wrong2);
    EXPECT_EQ(wrong2.error().text(), "invalid argument: settings are not Lightroom; no cross-format export");
}

// Keys come from outside files; one that is no plain XML name would inject markup.
TEST(PresetExport, LightroomSkipsKeysThatAreNoXmlNames) {
    // The two harmful keys cover both ways a key is written: the first would come out as an
    // attribute, the second, whose value is markup, as an element. The last key has an underscore,
    // a hyphen and a dot, all legal in a name, and must not be lost.
    const auto s = lr({{"Exposure2012", "1"},
                       {"ToneCurve\" crs:Evil=\"1", "2"},
                       {"ToneCurveX><evil/><crs:Y", "<rdf:Seq/>"},
                       {"", "3"},
                       {"ToneCurve_v-2.1", "4"}});
    const std::string text = lr_preset(s, {});
    // The search is case-sensitive and the two bad keys spell the word differently, so each needs
    // its own check.
    EXPECT_EQ(text.find("Evil"), std::string::npos);
    EXPECT_EQ(text.find("evil"), std::string::npos);
    EXPECT_NE(text.find("crs:ToneCurve_v-2.1=\"4\""), std::string::npos);
}

TEST(PresetExport, EscapeXml) {
    // Characters that XML 1.0 forbids are dropped, while tab, line feed, carriage return and 0x7F
    // pass unchanged. The input with a zero byte is given its length of 5, since it would
    // otherwise end after "x".
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&apos;f"},
        {"t\tl\nr\r", "t\tl\nr\r"},
        {std::string_view("x\0y\x01\x1f", 5), "xy"},
        {"\xEF\xBF\xBE\xEF\xBF\xBFok", "ok"}, // U+FFFE and U+FFFF
        {"Ảnh cưới\x7f", "Ảnh cưới\x7f"},
    };
    for (const auto& [in, want] : cases)
        EXPECT_EQ(escape_xml(in), want) << in;
}

TEST(PresetExport, UuidsAreFreshVersion4) {
    // A repeated UUID would leave the set smaller than the number of rounds.
    std::set<std::string> seen;
    for (int i = 0; i < 10000; ++i) {
        // The name is the same in every round, so the result can't be derived from the name alone.
        const std::string u = new_uuid("Portrait");
        if (i < 100) {
            EXPECT_TRUE(uuid_form(u)) << u;
        }
        seen.insert(u);
    }
    // These two checks are for the helper itself: a form test that accepts too much would make the
    // checks above worthless.
    EXPECT_FALSE(uuid_form("0000000A-0000-4000-C000-000000000000")) << "the variant must be 10";
    EXPECT_FALSE(uuid_form("0000000a-0000-4000-8000-000000000000")) << "upper case only";
    EXPECT_EQ(seen.size(), 10000u);
}

TEST(PresetWrite, Numbering) {
    TempDir dir;
    // Neither of the two directories exists yet, so the first write has to create both.
    const fs::path folder = dir / "new" / "deeper";
    auto first = write_new(folder, "Portrait.xmp", "one");
    ASSERT_TRUE(first) << first.error().text();
    EXPECT_EQ(*first, folder / "Portrait.xmp");
    auto second = write_new(folder, "Portrait.xmp", "two");
    ASSERT_TRUE(second) << second.error().text();
    // Numbering starts at 2 and goes before the extension; without an extension, as in the last
    // two checks, it goes at the end.
    EXPECT_EQ(*second, folder / "Portrait (2).xmp");
    EXPECT_EQ(file_text(*first), "one");
    EXPECT_EQ(file_text(*second), "two");
    EXPECT_EQ(*write_new(folder, "Portrait", "x"), folder / "Portrait");
    EXPECT_EQ(*write_new(folder, "Portrait", "x"), folder / "Portrait (2)");
}

TEST(PresetWrite, NamesAndFailures) {
    TempDir dir;
    // Spaces and dots are trimmed at both ends, the no-break space included, while the dot before
    // the extension stays. Each unsuitable character becomes one underscore: the third name has
    // six in a row, the control character among them, and so gets six.
    const std::pair<std::string_view, std::string_view> names[] = {
        {"a/b:c.xmp", "a_b_c.xmp"},
        {" \u00A0..x*?.costyle.. ", "x__.costyle"},
        {"q\"<>|\\\x01.xmp", "q______.xmp"},
    };
    for (const auto& [in, want] : names)
        EXPECT_EQ(clean_file_name(in), want) << in;

    // The first name consists of nothing but dots and spaces, so it is empty once cleaned and is
    // refused like the empty one.
    for (std::string_view empty : {" .. . ", ""}) {
        auto r = write_new(dir.path(), empty, "x");
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().text(), "invalid argument: empty file name");
    }

    // A failed write leaves no file behind, whatever the failure.
    auto full = write_new_with(dir.path(), "Full.xmp", std::string(4096, 'a'), failing_write);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().text(), "io: No space left on device (os error 28)");
    auto zero = write_new_with(dir.path(), "Zero.xmp", "abc", zero_write);
    ASSERT_FALSE(zero);
    EXPECT_EQ(zero.error().text(), "io: failed to write whole buffer");
    // The first failure came after half the text was on disk, so an empty directory shows that the
    // partial file was removed.
    EXPECT_TRUE(fs::is_empty(dir.path()));

    // The temporary stream closes at the end of the statement, leaving a plain file where the next
    // call needs a directory.
    std::ofstream(dir / "blocker") << "file";
    auto under_file = write_new(dir / "blocker" / "sub", "p.xmp", "x");
    ASSERT_FALSE(under_file);
    EXPECT_TRUE(under_file.error().text().starts_with("io: ")) << under_file.error().text();
}

TEST(PresetExport, GroupOfTheFirst2000Entries) {
    TempDir dir;
    const std::string own =
        "<crs:Group>\n <rdf:Alt>\n  <rdf:li xml:lang=\"x-default\">Zelvik Kesta</rdf:li>\n"
        " </rdf:Alt>\n</crs:Group>";
    // A folder that can't be listed gives the default group, not an error.
    EXPECT_EQ(preset_group_for(dir / "missing"), "Zelvik");
    for (int i = 0; i < 2100; ++i)
        std::ofstream(dir / ("p" + std::to_string(i) + ".XMP")) << "<crs:Group>Zelvik</crs:Group>";
    // Listing order is the file system's: find which files lie beyond the first 2000 entries.
    std::vector<std::string> listed;
    std::unique_ptr<DIR, int (*)(DIR*)> d(::opendir(dir.path().c_str()), ::closedir);
    // The two dot entries are left out here, so that positions in "listed" match the count of 2000
    // that is being tested.
    while (const dirent* e = ::readdir(d.get()))
        if (std::string_view(e->d_name) != "." && std::string_view(e->d_name) != "..")
            listed.emplace_back(e->d_name);
    // The indices used below are valid only if all the files were listed.
    ASSERT_EQ(listed.size(), 2100u);
    // Rewriting an existing file adds no directory entry, so the listing order found above is
    // relied on to stay the same.
    std::ofstream(dir / listed[2050]) << own;
    EXPECT_EQ(preset_group_for(dir.path()), "Zelvik") << "entry 2051 is not looked at";
    // Index 1999 is entry 2000, the last one looked at. The same entry without the leading element
    // gives its group further down, so the limit includes it and it was the first element that
    // decided here.
    std::ofstream(dir / listed[1999]) << "<crs:Group>x</crs:Group>" << own << "\n";
    EXPECT_EQ(preset_group_for(dir.path()), "Zelvik") << "only the first Group element counts";
    std::ofstream(dir / listed[1999]) << own;
    EXPECT_EQ(preset_group_for(dir.path()), "Zelvik Kesta");
}

// exiftool, an independent reader, lists the settings of a written preset.
TEST(PresetExport, ExiftoolReadsAWrittenPreset) {
    // The shell returns a non-zero status when the tool can't be run, and the test is then
    // skipped, not failed.
    if (std::system("exiftool -ver > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "exiftool is not installed";
    TempDir dir;
    const auto s = lr({{"Exposure2012", "+0.50"}, {"Temperature", "5100"}});
    auto path = write_new(dir.path(), "Look.xmp", lr_preset(s, {}, "Look"));
    ASSERT_TRUE(path);
    // The quotes keep a path with spaces in one piece, and the error output is merged in so that
    // it appears in the failure message.
    const std::string cmd = "exiftool -XMP-crs:all '" + path->string() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
    ASSERT_TRUE(pipe);
    std::string out;
    char buf[512];
    // A line longer than the buffer arrives in several pieces; appending them all restores it.
    while (std::fgets(buf, sizeof buf, pipe.get()))
        out += buf;
    EXPECT_NE(out.find("+0.50"), std::string::npos) << out;
    EXPECT_NE(out.find("5100"), std::string::npos) << out;
    // No group was set in the options, so finding the default one shows that it was written to the
    // file and can be read back.
    EXPECT_NE(out.find("Zelvik"), std::string::npos) << out;
}
