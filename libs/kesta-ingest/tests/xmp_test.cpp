/*
 * Checks the XMP sidecar text that render builds from the fields and the shot, and the file that
 * write_new makes of it. One test compares a full packet byte for byte, and others look for
 * fragments that must or must not appear. The file tests compare against render or ask exiftool,
 * when installed, to read the result back. Times go in as UTC milliseconds and come out in the
 * zone that ScopedTz sets.
 */
#include "card_builder.hpp"

#include <kesta/base/file_text.hpp>
#include <kesta/base/temp_dir.hpp>
#include <kesta/ingest/local_time.hpp>
#include <kesta/ingest/xmp.hpp>

#include <cstdio>
#include <filesystem>
#include <memory>

#include <expat.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

namespace kesta::ingest::xmp {
namespace {

namespace fs = std::filesystem;

std::int64_t utc_ms(int y, int mo, int d, int h, int mi, int s) {
    return ((days_from_civil(y, mo, d) * 24 + h) * 60 + mi) * 60'000 + s * 1000;
}

// Namespace processing is on, so an undeclared prefix fails as well as a broken tag. The final 1
// marks the end of input, which makes a truncated document an error. Nothing here checks that the
// XML is meaningful XMP.
bool well_formed(const std::string& text) {
    XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
    const bool ok = XML_Parse(p, text.data(), static_cast<int>(text.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(p);
    return ok;
}

// Returns standard output only; the exit status is lost, so a command that fails silently looks
// like one that printed nothing. A failed popen also gives an empty string.
std::string run(const std::string& cmd) {
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(cmd.c_str(), "r"), ::pclose);
    std::string out;
    char buf[256];
    while (pipe && std::fgets(buf, sizeof buf, pipe.get()))
        out += buf;
    return out;
}

using Written = Result<bool, std::error_code>;

// The order is positional: rights, description, creator, headline in the packet. The blanks around
// A & B must be trimmed, and the ampersands and quotes exercise escaping.
const XmpFields kFull{"© 2024 Studio Hà", "Lan & Minh", "  A & B  ", "Cưới \"Lan\" 'Minh'"};

TEST(IngestXmp, GoldenPacketWithEveryField) {
    testing::ScopedTz tz("Asia/Ho_Chi_Minh");
    const std::string got = render(kFull, {utc_ms(2024, 6, 1, 1, 30, 15), 4});
    // Double quotes are escaped in the Headline attribute, which they would otherwise end, while
    // single quotes stay. The time 01:30:15 UTC appears as 08:30:15+07:00.
    const std::string want = "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\n"
                             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Zelvik\">\n"
                             "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\">\n"
                             "<rdf:Description rdf:about=\"\"\n"
                             "xmlns:dc=\"http://purl.org/dc/elements/1.1/\"\n"
                             "xmlns:photoshop=\"http://ns.adobe.com/photoshop/1.0/\"\n"
                             "xmlns:xmp=\"http://ns.adobe.com/xap/1.0/\"\n"
                             "xmlns:exif=\"http://ns.adobe.com/exif/1.0/\"\n"
                             "xmlns:xmpRights=\"http://ns.adobe.com/xap/1.0/rights/\"\n"
                             "    xmp:Rating=\"4\"\n"
                             "    photoshop:DateCreated=\"2024-06-01T08:30:15+07:00\"\n"
                             "    exif:DateTimeOriginal=\"2024-06-01T08:30:15+07:00\"\n"
                             "    xmpRights:Marked=\"True\"\n"
                             "    photoshop:Headline=\"Cưới &quot;Lan&quot; 'Minh'\">\n"
                             "   <dc:creator>\n"
                             "    <rdf:Seq>\n"
                             "     <rdf:li>A &amp; B</rdf:li>\n"
                             "    </rdf:Seq>\n"
                             "   </dc:creator>\n"
                             "   <dc:rights>\n"
                             "    <rdf:Alt>\n"
                             "     <rdf:li xml:lang=\"x-default\">© 2024 Studio Hà</rdf:li>\n"
                             "    </rdf:Alt>\n"
                             "   </dc:rights>\n"
                             "   <dc:description>\n"
                             "    <rdf:Alt>\n"
                             "     <rdf:li xml:lang=\"x-default\">Lan &amp; Minh</rdf:li>\n"
                             "    </rdf:Alt>\n"
                             "   </dc:description>\n"
                             "  </rdf:Description>\n"
                             "</rdf:RDF>\n"
                             "</x:xmpmeta>\n"
                             "<?xpacket end=\"w\"?>\n";
    EXPECT_EQ(got, want);
    EXPECT_TRUE(well_formed(got));
}

TEST(IngestXmp, ValuesAndAttributes) {
    testing::ScopedTz tz("UTC");
    const std::int64_t t = utc_ms(2024, 6, 1, 8, 30, 15);
    struct Case {
        const char* name;
        XmpFields fields;
        XmpShot shot;
        std::vector<std::string> present;
        std::vector<std::string> absent;
    };
    const std::vector<Case> cases = {
        {"stars above five", {}, {std::nullopt, 7}, {"xmp:Rating=\"5\""}, {"DateCreated"}},
        {"no stars, no time", {}, {}, {}, {"xmp:Rating", "DateCreated", "DateTimeOriginal"}},
        {"blank show", {"", "", "", " \t\u3000"}, {}, {}, {"Headline"}},
        {"blank copyright", {"  ", "", "", ""}, {}, {}, {"Marked", "dc:rights"}},
        {"line break in client", {"", "Lan\nMinh\r", "", ""}, {}, {">LanMinh</rdf:li>"}, {}},
        {"C1 control dropped", {"", "", "A\u0085B\u007F", ""}, {}, {"<rdf:li>AB</rdf:li>"}, {}},
        {"utc offset", {}, {t, 0}, {"\"2024-06-01T08:30:15+00:00\""}, {"xmp:Rating"}},
        {"markup in studio", {"", "", "<b>", ""}, {}, {"<rdf:li>&lt;b&gt;</rdf:li>"}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string text = render(c.fields, c.shot);
        EXPECT_TRUE(well_formed(text));
        for (const auto& s : c.present)
            EXPECT_NE(text.find(s), std::string::npos) << s;
        for (const auto& s : c.absent)
            EXPECT_EQ(text.find(s), std::string::npos) << s;
    }
    // Nothing at all still closes the description tag on the xmpRights line.
    EXPECT_NE(render({}, {}).find("rights/\">\n  </rdf:Description>\n"), std::string::npos);
}

TEST(IngestXmp, NegativeHalfHourOffset) {
    // POSIX zone strings count hours west of UTC, so 3:30 here means -03:30. The offset of -210
    // minutes has to be split by magnitude: in C++ -210 % 60 is -30, which would put a second sign
    // in the text.
    testing::ScopedTz tz("<-0330>3:30");
    const std::string text = render({}, {utc_ms(2024, 6, 1, 12, 0, 0), 0});
    EXPECT_NE(text.find("\"2024-06-01T08:30:00-03:30\""), std::string::npos) << text;
}

TEST(IngestXmp, WriteNewCreatesOnce) {
    TempDir dir;
    const std::string path = (dir.path() / "a.xmp").string();
    const XmpFields first{"c", "", "", "one"};
    ASSERT_EQ(write_new(path, first, {}), Written(true));
    const std::string before = read_file_text(path).value();
    EXPECT_EQ(before, render(first, {}));
    EXPECT_TRUE(well_formed(before));
    // An existing file is reported as false, not as an error, and the next check shows that its
    // content was left alone.
    EXPECT_EQ(write_new(path, XmpFields{"x", "", "", "two"}, {}), Written(false));
    EXPECT_EQ(read_file_text(path).value(), before);

    struct stat st{};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The umask can only be read by setting it, so it is put back at once; it belongs to the whole
    // process.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    // With a umask of 022 this expects 0644. A file created with mkstemp's 0600 and merely renamed
    // would fail here.
    EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask);

    // A missing folder is an error, not a false.
    const auto missing = write_new((dir.path() / "no" / "b.xmp").string(), first, {});
    ASSERT_FALSE(missing.has_value());
    // Equality of error codes includes the category, so ENOENT from generic_category would not
    // match.
    EXPECT_EQ(missing.error(), std::error_code(ENOENT, std::system_category()));
}

TEST(IngestXmp, ReadByAnIndependentReader) {
    if (run("command -v exiftool").empty())
        GTEST_SKIP() << "exiftool is not installed";
    testing::ScopedTz tz("Asia/Ho_Chi_Minh");
    TempDir dir;
    const std::string path = (dir.path() / "shot.xmp").string();
    ASSERT_EQ(write_new(path, kFull, {utc_ms(2024, 6, 1, 1, 30, 15), 9}), Written(true));
    // -s3 prints bare values, one per line. The 9 stars written above read back as 5, and exiftool
    // shows the date with colons.
    const std::string out = run("exiftool -s3 -XMP:Rating -XMP-photoshop:DateCreated '" + path + "'");
    EXPECT_EQ(out, "5\n2024:06:01 08:30:15+07:00\n");
}

} // namespace
} // namespace kesta::ingest::xmp
