// Develop settings reading: the three sources and their order, the lenient scanner's rules, key
// classification and the inspector's summary.
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/develop.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

using namespace kesta;
using namespace kesta::core::develop;
namespace fs = std::filesystem;

namespace {

// Binary mode and an explicit length carry bytes such as \r, \0 and \xFF through unchanged. The
// stream is a temporary, so it is closed by the end of the statement and the reader finds a
// complete file. A second call for the same path replaces the contents and moves the modification
// time.
void put_file(const fs::path& p, std::string_view data) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

// Sets access and modification time alike, to the nanosecond. The ASSERT leaves just this helper,
// so after a failure the calling test still runs on.
void set_mtime(const fs::path& p, std::time_t sec, long nsec) {
    const timespec times[2] = {{sec, nsec}, {sec, nsec}};
    ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

// Folds two kinds of "nothing" into one: an error is recorded as a test failure and becomes
// nullopt, while a good read without settings is nullopt with no failure. EXPECT_FALSE(read_ok(p))
// therefore checks both that the read succeeded and that it found nothing.
std::optional<DevelopSettings> read_ok(const fs::path& p) {
    auto r = read_develop(p);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r ? *r : std::nullopt;
}

// Exposure2012 first as an attribute, later as an element; a four-point curve; a self-closing
// settings element; an entity in an attribute.
const std::string kSidecar = R"(<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"
   crs:Exposure2012="+0.50" crs:Temperature="5200" crs:CameraProfile="A &amp; B" crs:Version="15.0">
   <crs:Exposure2012>1</crs:Exposure2012>
   <crs:Tint/>
   <crs:ToneCurvePV2012>
    <rdf:Seq>
     <rdf:li>0, 0</rdf:li>
     <rdf:li>64, 60</rdf:li>
     <rdf:li>192, 200</rdf:li>
     <rdf:li>255, 255</rdf:li>
    </rdf:Seq>
   </crs:ToneCurvePV2012>
   <crs:Contrast2012> 12 &lt;b </crs:Contrast2012>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>)";

// Builds something that merely resembles a JPEG: start marker, one APP1-like header per packet,
// padding and end marker. No segment lengths are written, so a packet can be found by its text but
// not by walking segments.
std::string jpeg_with_packets(std::initializer_list<std::string_view> packets) {
    std::string out = "\xFF\xD8";
    for (std::string_view p : packets) {
        out += "\xFF\xE1 header http://ns.adobe.com/xap/1.0/";
        out += p;
    }
    // The zeros are added by count because a literal would end at its first NUL.
    out += std::string(64, '\0') + "\xFF\xD9";
    return out;
}

} // namespace

TEST(DevelopRead, SummaryShape) {
    TempDir dir;
    put_file(dir / "IMG.CR3", "raw");
    put_file(dir / "IMG.xmp", kSidecar);
    // The value differs from both Exposure2012 values in IMG.xmp, so a wrong choice or a merge of
    // the two sidecars would show.
    put_file(dir / "IMG.CR3.xmp", R"(<rdf:Description crs:Exposure2012="-3"/>)");
    const auto s = read_ok(dir / "IMG.CR3");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->source, DevelopSource::Lightroom);
    EXPECT_EQ(s->origin, dir / "IMG.xmp") << "the extension-replaced sidecar comes before IMG.CR3.xmp";
    // The attribute "+0.50" stands on the start tag and the element with "1" comes after it, so
    // document order decides, not the kind of notation.
    EXPECT_EQ(s->settings.at("Exposure2012"), "+0.50") << "the first occurrence wins";
    EXPECT_EQ(s->settings.at("CameraProfile"), "A & B");
    EXPECT_EQ(s->settings.at("Contrast2012"), "12 <b") << "trimmed and decoded";
    EXPECT_FALSE(s->settings.contains("Tint")) << "a self-closing element adds nothing";
    EXPECT_TRUE(s->settings.at("ToneCurvePV2012").starts_with("<rdf:Seq>"));
    EXPECT_TRUE(s->settings.at("ToneCurvePV2012").ends_with("</rdf:Seq>"));

    // Keys stand in sorted order within a group, so Contrast2012 precedes Exposure2012 although
    // the sidecar gives them the other way round. The curve is shown by its number of rdf:li
    // entries, four here, instead of its markup. CameraProfile and Version are in the settings but
    // not in the summary.
    const std::vector<SummaryGroup> want = {
        {"Tone", {{"Contrast2012", "12 <b"}, {"Exposure2012", "+0.50"}}},
        {"WhiteBalance", {{"Temperature", "5200"}}},
        {"Curve", {{"ToneCurvePV2012", "4 items"}}},
    };
    EXPECT_EQ(s->summary(), want) << "process and lensProfile keys and empty groups are left out";

    // With IMG.xmp gone, the full-name sidecar is next; with both gone, nothing.
    fs::remove(dir / "IMG.xmp");
    EXPECT_EQ(read_ok(dir / "IMG.CR3")->origin, dir / "IMG.CR3.xmp");
    fs::remove(dir / "IMG.CR3.xmp");
    EXPECT_FALSE(read_ok(dir / "IMG.CR3"));
}

TEST(DevelopRead, EmbeddedPacketsAreSearchedInOrderAndStreamed) {
    TempDir dir;
    const std::string plain = R"(<x:xmpmeta><rdf:Description xmp:Rating="3"/></x:xmpmeta>)";
    const std::string lr = R"(<x:xmpmeta><rdf:Description crs:Exposure2012="0.7"/></x:xmpmeta>)";
    // The first packet has no crs: key, so the search has to go on to the second instead of
    // stopping at the first packet it meets.
    put_file(dir / "a.JPG", jpeg_with_packets({plain, lr}));
    // A competing sidecar with another value: for a JPG the embedded packet wins, and an empty
    // origin tells that the settings came from the picture itself.
    put_file(dir / "a.xmp", R"(<rdf:Description crs:Exposure2012="9"/>)");
    auto s = read_ok(dir / "a.JPG");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->origin, std::nullopt);
    EXPECT_EQ(s->settings, (std::map<std::string, std::string>{{"Exposure2012", "0.7"}}));

    // A packet across the reader's 1 MiB chunks, then one without its closing tag at the end.
    const std::size_t mib = 1024 * 1024;
    // The packet starts four bytes before the chunk boundary, so "<x:x" ends one chunk and
    // "mpmeta>" begins the next. A search that looked at each chunk alone would miss the opening
    // tag.
    std::string tif = std::string(mib - 4, 'x') + lr;
    put_file(dir / "b.tif", tif);
    EXPECT_EQ(read_ok(dir / "b.tif")->settings.at("Exposure2012"), "0.7");
    put_file(dir / "c.dng", std::string(2 * mib + 3, 'y') + plain + R"(<x:xmpmeta crs:Tint="4">)");
    EXPECT_EQ(read_ok(dir / "c.dng")->settings.at("Tint"), "4") << "an unclosed packet runs to the end";

    // Only the head is searched: a packet past 8 MiB of a JPEG is not found, nor one of an
    // extension without embedded search.
    put_file(dir / "d.jpeg", std::string(8 * mib - 5, 'z') + lr);
    // The packet begins five bytes before the 8 MiB mark, so just "<x:xm" lies within the searched
    // head and the opening tag is incomplete there.
    EXPECT_FALSE(read_ok(dir / "d.jpeg"));
    put_file(dir / "e.heic", lr);
    EXPECT_FALSE(read_ok(dir / "e.heic"));
}

TEST(DevelopRead, CaptureOneNewestSettingsFile) {
    TempDir dir;
    put_file(dir / "IMG.CR3", "raw");
    // Settings files lie below the picture's own folder and carry its full name, extension
    // included, plus ".cos".
    const fs::path c1 = dir / "CaptureOne" / "Settings1" / "IMG.CR3.cos";
    const fs::path c2 = dir / "CaptureOne" / "Settings2" / "IMG.CR3.cos";
    put_file(c1, R"(<SL><E K="Exposure" V="1"/></SL>)");
    // Depth counting: SL and DL open lists, E outside them is ignored; within one E the last K
    // and V count, a missing V is empty, and the first pair of a key wins.
    put_file(c2, R"(<E K="Outside" V="x"/><SL Engine="1300"><DL/><DL><E K="A" K="Exposure" V="0" V="2"/>
        <E K="Contrast"/><E V="orphan"/><E K="Exposure" V="9"/></DL></SL><E K="After" V="y"/>)");
    // This file keeps the time of writing, which is later than the two times set below. It would
    // win if its folder counted, so the expected c2 shows that the lower-case "settings3" is not
    // taken for a settings folder.
    put_file(dir / "CaptureOne" / "settings3" / "IMG.CR3.cos", R"(<SL><E K="Lower" V="1"/></SL>)");
    set_mtime(c1, 1'700'000'000, 500);
    set_mtime(c2, 1'700'000'000, 900);
    auto s = read_ok(dir / "IMG.CR3");
    ASSERT_TRUE(s);
    EXPECT_EQ(s->source, DevelopSource::CaptureOne);
    EXPECT_EQ(s->origin, c2) << "the later nanoseconds win";
    // Traced through c2: in the first E, K ends as "Exposure" and V as "2". Contrast has no V and
    // becomes empty, the E without K is dropped, and the later Exposure "9" loses to "2". The
    // self-closing DL must not raise the depth, or the count would still be above zero at "After"
    // and let it in.
    EXPECT_EQ(s->settings, (std::map<std::string, std::string>{{"Contrast", ""}, {"Exposure", "2"}}));

    // Seconds are compared before nanoseconds: one second more with 0 ns beats c2 with its 900 ns.
    set_mtime(c1, 1'700'000'001, 0);
    EXPECT_EQ(read_ok(dir / "IMG.CR3")->origin, c1);

    // The newest file decides even when its E elements all lie outside SL and DL.
    put_file(c1, R"(<E K="Exposure" V="1"/><SL/><E K="Tint" V="1"/>)");
    // Rewriting the file changed its time, so it is pinned again to one second after c2.
    set_mtime(c1, 1'700'000'001, 0);
    // c2 still holds usable settings, but the reader does not fall back to an older file.
    EXPECT_FALSE(read_ok(dir / "IMG.CR3"));
}

TEST(DevelopRead, PathsThatNameNoFile) {
    TempDir dir;
    put_file(dir / "p" / "IMG.CR3", "raw");
    put_file(dir / "p" / "IMG.xmp", R"(<rdf:Description crs:Tint="3"/>)");
    // An empty path, the root, ".." and "." all lack a file name from which a sidecar name could
    // be formed. They are an error and not "no settings", and the message repeats the path as it
    // was given.
    for (const std::string& bad :
         {std::string(""), std::string("/"), (dir / "p" / "..").string(), std::string(".")}) {
        auto r = read_develop(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().text(), "invalid argument: not a file path: " + bad);
    }
    // A trailing "/" or "/." is dropped before the sidecar name is built. Left in place, it would
    // hide the name IMG.CR3, and the file system would treat the picture as a directory.
    for (const fs::path& good : {dir / "p" / "IMG.CR3/", dir / "p" / "IMG.CR3/.", dir / "p" / "IMG.CR3"}) {
        const auto s = read_ok(good);
        ASSERT_TRUE(s) << good;
        EXPECT_EQ(s->origin, dir / "p" / "IMG.xmp") << good;
    }
    EXPECT_FALSE(read_ok(dir / "missing" / "x.jpg")) << "a missing picture only means no settings";
}

TEST(DevelopRead, CappedReads) {
    TempDir dir;
    // The limit is inclusive: 16777216 bytes still pass and one more byte fails. The cap applies
    // to bytes read, whatever they contain.
    put_file(dir / "ok.xmp", std::string(kMaxTextBytes, 'a'));
    put_file(dir / "big.xmp", std::string(kMaxTextBytes + 1, 'a'));
    // The literal is split because a hex escape takes every hex digit that follows: "\xFFb" would
    // be read as one oversized escape.
    put_file(dir / "bad.xmp", "a\xFF"
                              "b");
    EXPECT_EQ(read_capped(dir / "ok.xmp")->size(), kMaxTextBytes);
    const auto big = read_capped(dir / "big.xmp");
    ASSERT_FALSE(big);
    EXPECT_EQ(big.error().text(), "io: file larger than 16777216 bytes");
    EXPECT_EQ(big.error().get<core::IoError>()->code.message(), "invalid data");
    // read_text turns the failures that read_capped reports, too large or missing, into nullopt,
    // so its callers cannot tell them apart.
    EXPECT_EQ(read_text(dir / "big.xmp"), std::nullopt);
    EXPECT_EQ(read_text(dir / "missing.xmp"), std::nullopt);
    // The byte that is not valid UTF-8 becomes U+FFFD and its neighbours stay, so one bad byte
    // does not cost the whole file.
    EXPECT_EQ(read_text(dir / "bad.xmp"), "a\uFFFDb");
}

TEST(DevelopScan, Classification) {
    using C = DevelopCategory;
    // The pairs sit on the borders between exact names and prefixes. "CropAngle" is a rotation,
    // but "CropAngleX" is just another key starting with "Crop". Case matters, as "exposure2012"
    // falls to other, and the source matters too: "Version" is process for Lightroom and other for
    // Capture One.
    const struct {
        DevelopSource source;
        std::string_view key;
        DevelopCategory want;
    } cases[] = {
        {DevelopSource::Lightroom, "CropAngle", C::rotation},
        {DevelopSource::Lightroom, "Crop", C::crop},
        {DevelopSource::Lightroom, "CropTop", C::crop},
        {DevelopSource::Lightroom, "CropAngleX", C::crop},
        {DevelopSource::Lightroom, "ToneCurve", C::curve},
        {DevelopSource::Lightroom, "ToneCurvePV2012", C::curve},
        {DevelopSource::Lightroom, "EnableSplitToning", C::color},
        {DevelopSource::Lightroom, "SplitToningBalance", C::color},
        {DevelopSource::Lightroom, "PaintBasedCorrections", C::masks},
        {DevelopSource::Lightroom, "Version", C::process},
        {DevelopSource::Lightroom, "exposure2012", C::other},
        {DevelopSource::Lightroom, "Unknown", C::other},
        {DevelopSource::CaptureOne, "LensShiftX", C::geometry},
        {DevelopSource::CaptureOne, "LensCorrection", C::lensProfile},
        {DevelopSource::CaptureOne, "FilmCurve", C::lensProfile},
        {DevelopSource::CaptureOne, "BwEnabled", C::blackWhite},
        {DevelopSource::CaptureOne, "Version", C::other},
        {DevelopSource::CaptureOne, "Crop", C::crop},
    };
    for (const auto& c : cases)
        EXPECT_EQ(category_of(c.source, c.key), c.want) << source_name(c.source) << " " << c.key;
}

TEST(DevelopScan, EntitiesAndAttributes) {
    // Decoding is a single pass: "&amp;lt;" gives "&lt;" and is not decoded again to "<". What
    // cannot be decoded stays as written, including an upper-case X, a surrogate such as D800 and
    // a value above 10FFFF. The length limit counts the characters between "&" and ";", with "#"
    // among them.
    const std::pair<std::string_view, std::string_view> entities[] = {
        {"&#x41;", "A"},
        {"&#X41;", "&#X41;"},
        {"&#65;&#+66;&#x+43;", "ABC"},
        {"&lt;&gt;&amp;&quot;&apos;", "<>&\"'"},
        {"&amp;lt;", "&lt;"},
        {"&nbsp; &#; &#x; &#+;", "&nbsp; &#; &#x; &#+;"},
        {"&#xD800;&#x110000;", "&#xD800;&#x110000;"},
        {"&#0000000065;", "&#0000000065;"}, // an 11-character body
        {"&#000000065;", "A"},              // 10 characters
        {"a & b &", "a & b &"},
        {"&&amp;", "&&"},
    };
    for (const auto& [in, want] : entities)
        EXPECT_EQ(decode_entities(in), want) << in;

    using Attrs = std::vector<std::pair<std::string_view, std::string>>;
    // Blanks around "=" and a stray "/" are tolerated, and a value ends just at the kind of quote
    // that opened it, so the apostrophe in "x'y" is kept.
    const std::pair<std::string_view, Attrs> attrs[] = {
        {R"( a="1" b = '2'/ c="x'y")", {{"a", "1"}, {"b", "2"}, {"c", "x'y"}}},
        {R"( flag a="&lt;")", {{"a", "<"}}},   // no "=": splitting restarts at "a"
        {R"( a=1 b="2")", {{"b", "2"}}},       // an unquoted value restarts at it
        {R"( ="x" c="open)", {{"c", "open"}}}, // empty name dropped; unclosed value to the end
        {"\ta\n=\r\"v\"", {{"a", "v"}}},
    };
    for (const auto& [in, want] : attrs)
        EXPECT_EQ(split_attrs(in), want) << in;
}

TEST(DevelopScan, LenientTags) {
    // One input strings the awkward cases together: a ">" inside quotes does not end a tag, a
    // processing instruction runs to "?>" although a ">" comes earlier, and the DOCTYPE yields no
    // tag. That leaves a, crs:T, the closing tag and b.
    const std::string text = "<!--> <a x='>'/><?pi > ?><!DOCTYPE d><crs:T\u00A0crs:A=\"1\">v</ crs:T><b>";
    const auto tags = scan_tags(text);
    ASSERT_EQ(tags.size(), 4u);
    EXPECT_EQ(tags[0].name, "a") << "<!--> closes itself";
    EXPECT_EQ(tags[0].attrs, " x='>'");
    EXPECT_TRUE(tags[0].self_closing);
    EXPECT_EQ(tags[1].name, "crs:T") << "the name ends at Unicode white space";
    EXPECT_EQ(tags[1].attrs, "\u00A0crs:A=\"1\"");
    // The blank straight after "</" ends the name before it begins, so this tag is closing but
    // does not match crs:T.
    EXPECT_EQ(tags[2].name, "");
    EXPECT_TRUE(tags[2].closing);
    EXPECT_EQ(tags[3].name, "b");
    // start and end are byte offsets into the scanned text, with end one past the ">".
    EXPECT_EQ(text.substr(tags[3].start, tags[3].end - tags[3].start), "<b>");
    // The quote after x= is not closed, so the ">" belongs to the value and the tag has no end.
    EXPECT_EQ(scan_tags("<a><b x=\">").size(), 1u) << "an unterminated tag ends the scan";
    // An open comment swallows the rest of the text, here the <b>.
    EXPECT_EQ(scan_tags("<a><!-- <b> ").size(), 1u);

    // Elements: the next closing tag of the same name without nesting; tags inside are skipped;
    // without a closing tag the element is ignored and scanning goes on inside it.
    const auto map = xmp_develop_settings(
        R"(<crs:A>x<crs:A>y</crs:A></crs:A><crs:B><d crs:C="1"/></crs:B><crs:D><e crs:E="2"/><crs: crs:F="3"/>)");
    // A ends at the first </crs:A>, so the inner start tag stays in its value and the second
    // closing tag is left over. C lies inside B's value and is not read as a key. D has no closing
    // tag, so the scan enters it and finds E. F, an attribute on an element that itself has the
    // crs: prefix, adds nothing.
    EXPECT_EQ(
        map, (std::map<std::string, std::string>{{"A", "x<crs:A>y"}, {"B", "<d crs:C=\"1\"/>"}, {"E", "2"}}));
    // The attribute name "crs:" is not empty, so it passes the splitting; the key becomes empty
    // when the prefix is cut off, and it is kept.
    EXPECT_EQ(xmp_develop_settings(R"(<x crs:="e"/>)"), (std::map<std::string, std::string>{{"", "e"}}));
}
