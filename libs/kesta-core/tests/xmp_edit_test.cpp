// The XMP editor: exact output of each managed case, errors, well-formedness of what it writes
// (expat as an independent check), round trips through the reader, and exiftool reading a result.
#include "kesta/base/temp_dir.hpp"
#include "kesta/core/tags.hpp"
#include "kesta/core/xmp_edit.hpp"
#include "kesta/core/xmp_read.hpp"

#include <expat.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <tuple>
#include <utility>

using namespace kesta::core;
using namespace kesta::core::xmp;

namespace {

// Placeholders for the usual declarations keep the packets below readable.
std::string expand(std::string_view s) {
    static const std::array<std::pair<std::string_view, std::string>, 4> kDecls = {{
        {"{rdf}", "xmlns:rdf=\"" + std::string(kNsRdf) + "\""},
        {"{xmp}", "xmlns:xmp=\"" + std::string(kNsXmp) + "\""},
        {"{dc}", "xmlns:dc=\"" + std::string(kNsDc) + "\""},
        {"{lr}", "xmlns:lr=\"" + std::string(kNsLr) + "\""},
    }};
    std::string out(s);
    for (const auto& [from, to] : kDecls)
        for (auto at = out.find(from); at != std::string::npos; at = out.find(from, at + to.size()))
            out.replace(at, from.size(), to);
    return out;
}

// Whether expat accepts the text as XML; with namespaces, every prefix must also be declared.
bool expat_accepts(std::string_view text, bool namespaces) {
    std::unique_ptr<XML_ParserStruct, void (*)(XML_Parser)> p(
        namespaces ? XML_ParserCreateNS(nullptr, ' ') : XML_ParserCreate(nullptr), XML_ParserFree);
    return XML_Parse(p.get(), text.data(), static_cast<int>(text.size()), XML_TRUE) == XML_STATUS_OK;
}

// The edit must keep a well-formed packet well-formed, namespaces included.
void expect_keeps_xml(std::string_view in, std::string_view out) {
    for (const bool ns : {false, true}) {
        if (expat_accepts(in, ns)) {
            EXPECT_TRUE(expat_accepts(out, ns)) << (ns ? "namespaces broken:\n" : "not XML:\n") << out;
        }
    }
}

std::string edited(std::optional<std::string_view> in, const XmpEdit& e) {
    auto r = edit_xmp(in, e);
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().text());
    return r.value_or(std::string());
}

XmpEdit values(std::int64_t rating, std::optional<std::string> label = {}, std::vector<std::string> kw = {}) {
    return XmpEdit{std::move(kw), rating, std::move(label)};
}

const std::string kBag1 =
    "<dc:subject>\n    <rdf:Bag>\n     <rdf:li>k</rdf:li>\n    </rdf:Bag>\n   </dc:subject>";

// The worked result of editing the template with rating 3, label red and keywords a, "b & c".
const std::string kWorked = expand(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Zelvik">
 <rdf:RDF {rdf}>
  <rdf:Description rdf:about="" {xmp} xmp:Rating="3" xmp:Label="Red" {dc}>

   <dc:subject>
    <rdf:Bag>
     <rdf:li>a</rdf:li>
     <rdf:li>b &amp; c</rdf:li>
    </rdf:Bag>
   </dc:subject>  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
)");

} // namespace

TEST(XmpEdit, Template) {
    EXPECT_EQ(kXmpTemplate.size(), 200u);
    EXPECT_TRUE(expat_accepts(kXmpTemplate, true));
    EXPECT_EQ(parse_fields(kXmpTemplate), SidecarFields{});
}

TEST(XmpEdit, WorkedResult) {
    const std::string out = edited(std::nullopt, values(3, "red", {"a", "b & c"}));
    EXPECT_EQ(out, kWorked);
    EXPECT_TRUE(expat_accepts(out, true));

    // Edited again, values change in place and the layout stays.
    const std::string again = edited(out, values(1, "blue", {"z"}));
    std::string want = kWorked;
    want.replace(want.find("xmp:Rating=\"3\""), 14, "xmp:Rating=\"1\"");
    want.replace(want.find("\"Red\""), 5, "\"Blue\"");
    const std::string items = "<rdf:li>a</rdf:li>\n     <rdf:li>b &amp; c</rdf:li>";
    want.replace(want.find(items), items.size(), "<rdf:li>z</rdf:li>");
    EXPECT_EQ(again, want);
}

TEST(XmpEdit, ExiftoolReadsTheWorkedResult) {
    kesta::TempDir tmp;
    const auto file = tmp / "out.xmp";
    std::ofstream(file, std::ios::binary) << kWorked;
    const std::string cmd = "exiftool -XMP:Rating -XMP:Label -XMP:Subject '" + file.string() + "' 2>&1";
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::map<std::string, std::string> tags;
    std::array<char, 512> buf{};
    while (fgets(buf.data(), buf.size(), pipe.get())) {
        std::string line(buf.data());
        const auto colon = line.find(':');
        if (colon == std::string::npos)
            continue;
        auto trim = [](std::string s) {
            s.erase(0, s.find_first_not_of(" \n"));
            s.erase(s.find_last_not_of(" \n") + 1);
            return s;
        };
        tags[trim(line.substr(0, colon))] = trim(line.substr(colon + 1));
    }
    EXPECT_EQ(tags["Rating"], "3");
    EXPECT_EQ(tags["Label"], "Red");
    EXPECT_EQ(tags["Subject"], "a, b & c");
}

TEST(XmpEdit, ManagedPropertiesOnly) {
    struct Case {
        const char* what;
        std::string in;
        XmpEdit edit;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"single-quoted rating rewritten with double quotes",
         expand(R"(<rdf:RDF {rdf}><rdf:Description {xmp} xmp:Rating='2'/></rdf:RDF>)"), values(4),
         expand(R"(<rdf:RDF {rdf}><rdf:Description {xmp} xmp:Rating="4"/></rdf:RDF>)")},
        {"rating over 5 written as 5",
         expand(R"(<rdf:RDF {rdf}><rdf:Description {xmp} xmp:Rating="2"/></rdf:RDF>)"), values(9),
         expand(R"(<rdf:RDF {rdf}><rdf:Description {xmp} xmp:Rating="5"/></rdf:RDF>)")},
        {"negative rating written as 0",
         expand(R"(<rdf:RDF {rdf}><rdf:Description {xmp} xmp:Rating = "2"/></rdf:RDF>)"), values(-1),
         expand(R"(<rdf:RDF {rdf}><rdf:Description {xmp} xmp:Rating="0"/></rdf:RDF>)")},
        {"cleared label leaves with the space before it",
         expand(
             R"(<rdf:RDF {rdf}><rdf:Description rdf:about="" {xmp} xmp:Rating="2" xmp:Label="Red"/></rdf:RDF>)"),
         values(2),
         expand(R"(<rdf:RDF {rdf}><rdf:Description rdf:about="" {xmp} xmp:Rating="2"/></rdf:RDF>)")},
        {"label attribute rewritten, white space around = dropped",
         expand(R"(<rdf:RDF {rdf}><rdf:Description {xmp} xmp:Label = 'Blue'
   xmp:Rating="1"></rdf:Description></rdf:RDF>)"),
         values(1, "pink"), expand(R"(<rdf:RDF {rdf}><rdf:Description {xmp} xmp:Label="Pink"
   xmp:Rating="1"></rdf:Description></rdf:RDF>)")},
        {"self-closing description gets attributes and children",
         expand(R"(<rdf:RDF {rdf}><rdf:Description rdf:about="" /></rdf:RDF>)"), values(1, "blue", {"k"}),
         expand(R"(<rdf:RDF {rdf}><rdf:Description rdf:about="" {xmp} xmp:Rating="1" xmp:Label="Blue" {dc}>
   )" + kBag1 + R"(
  </rdf:Description></rdf:RDF>)")},
        {"two descriptions: both ratings, new things only in the first", expand(R"(<rdf:RDF {rdf}>
 <rdf:Description {xmp} xmp:Rating="1">
 </rdf:Description>
 <rdf:Description xmp:Rating="2"/>
</rdf:RDF>)"),
         values(3, "green", {"k"}), expand(R"(<rdf:RDF {rdf}>
 <rdf:Description {xmp} xmp:Rating="3" xmp:Label="Green" {dc}>

   )" + kBag1 + R"( </rdf:Description>
 <rdf:Description xmp:Rating="3"/>
</rdf:RDF>)")},
        {"xap declared: reused without a new declaration",
         expand(
             R"(<rdf:RDF {rdf} xmlns:xap="http://ns.adobe.com/xap/1.0/"><rdf:Description rdf:about=""></rdf:Description></rdf:RDF>)"),
         values(2, "red"),
         expand(
             R"(<rdf:RDF {rdf} xmlns:xap="http://ns.adobe.com/xap/1.0/"><rdf:Description rdf:about="" xap:Rating="2" xap:Label="Red"></rdf:Description></rdf:RDF>)")},
        {"Seq becomes Bag, a second subject goes",
         expand(R"(<rdf:RDF {rdf} {dc}><rdf:Description {xmp} xmp:Rating="0">
   <dc:subject>
    <rdf:Seq>
     <rdf:li>old</rdf:li>
    </rdf:Seq>
   </dc:subject>
   <dc:subject><rdf:Bag><rdf:li>other</rdf:li></rdf:Bag></dc:subject>
</rdf:Description></rdf:RDF>)"),
         values(0, {}, {"a", "b"}), expand(R"(<rdf:RDF {rdf} {dc}><rdf:Description {xmp} xmp:Rating="0">
   <dc:subject>
    <rdf:Bag>
     <rdf:li>a</rdf:li>
     <rdf:li>b</rdf:li>
    </rdf:Bag>
   </dc:subject>
   
</rdf:Description></rdf:RDF>)")},
        {"keywords cleaned before writing", std::string(kXmpTemplate), values(0, {}, {" Tag", "tag", ""}),
         expand(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Zelvik">
 <rdf:RDF {rdf}>
  <rdf:Description rdf:about="" {xmp} xmp:Rating="0" {dc}>

   <dc:subject>
    <rdf:Bag>
     <rdf:li>Tag</rdf:li>
    </rdf:Bag>
   </dc:subject>  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
)")},
        {"hierarchical subject follows the keywords", expand(R"(<rdf:RDF {rdf} {dc} {lr}><rdf:Description>
 <dc:subject><rdf:Bag><rdf:li>Paris</rdf:li><rdf:li>Anna</rdf:li></rdf:Bag></dc:subject>
 <lr:hierarchicalSubject><rdf:Bag><rdf:li>Places|Europe|Paris</rdf:li><rdf:li>People|Anna</rdf:li></rdf:Bag></lr:hierarchicalSubject>
</rdf:Description></rdf:RDF>)"),
         values(0, {}, {"paris", "Bob"}),
         expand(R"(<rdf:RDF {rdf} {dc} {lr}><rdf:Description {xmp} xmp:Rating="0">
 <dc:subject>
    <rdf:Bag>
     <rdf:li>paris</rdf:li>
     <rdf:li>Bob</rdf:li>
    </rdf:Bag>
   </dc:subject>
 <lr:hierarchicalSubject>
    <rdf:Bag>
     <rdf:li>Places|Europe|Paris</rdf:li>
     <rdf:li>Bob</rdf:li>
    </rdf:Bag>
   </lr:hierarchicalSubject>
</rdf:Description></rdf:RDF>)")},
        {"no keywords: subject and hierarchical subject removed",
         expand(R"(<rdf:RDF {rdf} {dc} {lr}><rdf:Description {xmp} xmp:Rating="4">
 <dc:subject><rdf:Bag><rdf:li>Paris</rdf:li></rdf:Bag></dc:subject>
 <lr:hierarchicalSubject><rdf:Bag><rdf:li>Places|Paris</rdf:li></rdf:Bag></lr:hierarchicalSubject>
</rdf:Description></rdf:RDF>)"),
         values(4), expand(R"(<rdf:RDF {rdf} {dc} {lr}><rdf:Description {xmp} xmp:Rating="4">
 
 
</rdf:Description></rdf:RDF>)")},
        {"rating and label elements: self-closing filled, label removed",
         expand(R"(<rdf:RDF {rdf}><rdf:Description {xmp}>
 <xmp:Rating/>
 <xmp:Label>Red</xmp:Label>
 <xmp:Label/>
</rdf:Description></rdf:RDF>)"),
         values(3), expand(R"(<rdf:RDF {rdf}><rdf:Description {xmp}>
 <xmp:Rating>3</xmp:Rating>
 
 
</rdf:Description></rdf:RDF>)")},
        {"xpacket, comments, other properties and CRLF kept byte for byte",
         expand("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\r\n"
                "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\r\n<!-- <xmp:Rating>1</xmp:Rating> -->\r\n"
                " <rdf:RDF {rdf}>\r\n"
                "  <rdf:Description rdf:about=\"\" "
                "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\r\n"
                "    crs:Exposure2012=\"+0.50\" {xmp}\r\n    xmp:Rating=\"1\">\r\n"
                "   <xmp:Label><![CDATA[Red]]></xmp:Label>\r\n"
                "   <crs:ToneCurvePV2012><rdf:Seq><rdf:li>0, 0</rdf:li></rdf:Seq></crs:ToneCurvePV2012>\r\n"
                "  </rdf:Description>\r\n </rdf:RDF>\r\n</x:xmpmeta>\r\n<?xpacket end=\"w\"?>"),
         values(5, "purple"),
         expand("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>\r\n"
                "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\r\n<!-- <xmp:Rating>1</xmp:Rating> -->\r\n"
                " <rdf:RDF {rdf}>\r\n"
                "  <rdf:Description rdf:about=\"\" "
                "xmlns:crs=\"http://ns.adobe.com/camera-raw-settings/1.0/\"\r\n"
                "    crs:Exposure2012=\"+0.50\" {xmp}\r\n    xmp:Rating=\"5\">\r\n"
                "   <xmp:Label>Purple</xmp:Label>\r\n"
                "   <crs:ToneCurvePV2012><rdf:Seq><rdf:li>0, 0</rdf:li></rdf:Seq></crs:ToneCurvePV2012>\r\n"
                "  </rdf:Description>\r\n </rdf:RDF>\r\n</x:xmpmeta>\r\n<?xpacket end=\"w\"?>")},
        {"a description without x:xmpmeta is edited", R"(<rdf:Description/>)", values(1),
         expand(R"(<rdf:Description {xmp} xmp:Rating="1"/>)")},
        {"preferred prefixes taken on the description: next free numbered ones",
         expand(
             R"(<rdf:RDF {rdf} xmlns:xmp1="urn:taken"><rdf:Description xmlns:xmp="urn:x" xmlns:dc="urn:d" dc:note="n"></rdf:Description></rdf:RDF>)"),
         values(2, "red", {"k"}),
         expand(
             R"(<rdf:RDF {rdf} xmlns:xmp1="urn:taken"><rdf:Description xmlns:xmp="urn:x" xmlns:dc="urn:d" dc:note="n" xmlns:xmp2="http://ns.adobe.com/xap/1.0/" xmp2:Rating="2" xmp2:Label="Red" xmlns:dc1="http://purl.org/dc/elements/1.1/">
   <dc1:subject>
    <rdf:Bag>
     <rdf:li>k</rdf:li>
    </rdf:Bag>
   </dc1:subject></rdf:Description></rdf:RDF>)")},
        {"another prefix bound to the namespace: the smallest is used",
         expand(
             R"(<rdf:RDF {rdf} xmlns:zz="http://ns.adobe.com/xap/1.0/" xmlns:b="http://ns.adobe.com/xap/1.0/"><rdf:Description/></rdf:RDF>)"),
         values(2),
         expand(
             R"(<rdf:RDF {rdf} xmlns:zz="http://ns.adobe.com/xap/1.0/" xmlns:b="http://ns.adobe.com/xap/1.0/"><rdf:Description b:Rating="2"/></rdf:RDF>)")},
        {"a subject without an end tag is left alone",
         expand(R"(<rdf:Description {xmp} xmp:Rating="1"/><dc:subject>x)"), values(0, {}, {"k"}),
         expand(R"(<rdf:Description {xmp} xmp:Rating="0"/><dc:subject>x)")},
        {"first hierarchical subject without an end tag: no bag, the second goes",
         expand(R"(<rdf:Description {xmp} {lr} xmp:Rating="1"/><lr:hierarchicalSubject>
<lr:hierarchicalSubject><rdf:li>a</rdf:li></lr:hierarchicalSubject>)"),
         values(1, {}, {"k"}), expand(R"(<rdf:Description {xmp} {lr} xmp:Rating="1" {dc}>
   )" + kBag1 + R"(
  </rdf:Description><lr:hierarchicalSubject>
)")},
        {"bag items escaped, controls dropped", expand(R"(<rdf:RDF {rdf}><rdf:Description/></rdf:RDF>)"),
         values(0, {}, {"<\"a\" & 'b'>", "c\x01\rd\te"}),
         expand(R"(<rdf:RDF {rdf}><rdf:Description {xmp} xmp:Rating="0" {dc}>
   <dc:subject>
    <rdf:Bag>
     <rdf:li>&lt;&quot;a&quot; &amp; &apos;b&apos;&gt;</rdf:li>
     <rdf:li>cd	e</rdf:li>
    </rdf:Bag>
   </dc:subject>
  </rdf:Description></rdf:RDF>)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string out = edited(c.in, c.edit);
        EXPECT_EQ(out, c.out);
        expect_keeps_xml(c.in, out);
        EXPECT_EQ(edited(out, c.edit), out) << "a second edit with the same values changes nothing";
    }
}

TEST(XmpEdit, FailuresReturnNoText) {
    const std::vector<std::tuple<std::string, XmpEdit, std::string>> cases = {
        {expand(R"(<rdf:Description {xmp} {dc}><xmp:Rating><dc:subject/></xmp:Rating></rdf:Description>)"),
         values(1, {}, {"k"}), "overlapping edits"},
        {expand(
             R"(<rdf:Description {xmp}><xmp:Label>Red<xmp:Rating>1</xmp:Rating></xmp:Label></rdf:Description>)"),
         values(1), "overlapping edits"},
        {R"(<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF/></x:xmpmeta>)", values(1),
         "no rdf:Description to edit"},
        {R"(<rdf:Description xmlns:rdf="urn:not-rdf"/>)", values(1), "no rdf:Description to edit"},
        {expand(R"(<rdf:Description {xmp}><xmp:Rating>1)"), values(1), "unbalanced tags"},
        {expand(R"(<rdf:Description {xmp}><xmp:Label>Red)"), values(1, "red"), "unbalanced tags"},
        {R"(<rdf:Description rdf:about="">)", values(1, {}, {"k"}), "unbalanced tags"},
        {R"(<rdf:Description rdf:about=1>)", values(1), "attribute value is not quoted"},
        {R"(<rdf:Description/><!-- open)", values(1), "unterminated comment"},
    };
    for (const auto& [in, e, message] : cases) {
        auto r = edit_xmp(in, e);
        ASSERT_FALSE(r.has_value()) << in;
        EXPECT_EQ(r.error().text(), "invalid argument: xmp: " + message) << in;
    }
    // Without a value to write, an unclosed label element is simply left.
    EXPECT_EQ(edited(expand(R"(<rdf:Description {xmp} xmp:Rating="1"/><xmp:Label>Red)"), values(1)),
              expand(R"(<rdf:Description {xmp} xmp:Rating="1"/><xmp:Label>Red)"));
}

TEST(XmpEdit, RoundTripsThroughTheReader) {
    // A sidecar as the card ingest writes it, one with develop settings, one with odd prefixes.
    const std::vector<std::string> corpus = {
        expand(R"(<?xpacket begin="﻿" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/" x:xmptk="Zelvik">
 <rdf:RDF {rdf}>
  <rdf:Description rdf:about=""
    {dc}
    xmlns:photoshop="http://ns.adobe.com/photoshop/1.0/"
    {xmp}
    xmlns:exif="http://ns.adobe.com/exif/1.0/"
    xmlns:xmpRights="http://ns.adobe.com/xap/1.0/rights/"
    photoshop:DateCreated="2024-05-01T10:00:00"
    xmp:CreateDate="2024-05-01T10:00:00"
    exif:DateTimeOriginal="2024-05-01T10:00:00"
    xmpRights:Marked="True">
   <dc:creator>
    <rdf:Seq>
     <rdf:li>Studio Lan</rdf:li>
    </rdf:Seq>
   </dc:creator>
   <dc:rights>
    <rdf:Alt>
     <rdf:li xml:lang="x-default">© 2024 Studio Lan</rdf:li>
    </rdf:Alt>
   </dc:rights>
   <xmpRights:UsageTerms>
    <rdf:Alt>
     <rdf:li xml:lang="x-default">All rights reserved</rdf:li>
    </rdf:Alt>
   </xmpRights:UsageTerms>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>)"),
        expand(R"(<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF {rdf}>
  <rdf:Description rdf:about="" {xmp} {dc} {lr}
    xmlns:crs="http://ns.adobe.com/camera-raw-settings/1.0/"
    xmp:Rating="2" xmp:Label="Yellow" crs:Version="15.0" crs:Exposure2012="+0.35">
   <dc:subject><rdf:Seq><rdf:li>Cưới</rdf:li><rdf:li>Ngoài trời</rdf:li></rdf:Seq></dc:subject>
   <lr:hierarchicalSubject><rdf:Bag><rdf:li>Sự kiện|Cưới</rdf:li></rdf:Bag></lr:hierarchicalSubject>
   <crs:ToneCurvePV2012><rdf:Seq><rdf:li>0, 0</rdf:li><rdf:li>255, 255</rdf:li></rdf:Seq></crs:ToneCurvePV2012>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>)"),
        R"(<rdf:RDF xmlns:r="http://www.w3.org/1999/02/22-rdf-syntax-ns#" xmlns:q="http://ns.adobe.com/xap/1.0/"><r:Description><q:Label>Red</q:Label></r:Description></rdf:RDF>)",
    };
    const std::vector<XmpEdit> edits = {
        values(3, "red", {"a", "b & c"}), values(9, "aqua", {" Cưới ", "cưới", "x"}), values(-4, {}, {}),
        values(0, "Red", {"<tag>"}), // an id the library never stores: no label
    };
    // The ingest sidecar: only the new attributes and the keyword bag differ.
    std::string want = corpus[0];
    want.insert(want.find("xmpRights:Marked=\"True\"") + 23, " xmp:Rating=\"3\" xmp:Label=\"Red\"");
    want.insert(want.find("  </rdf:Description>"),
                "\n   <dc:subject>\n    <rdf:Bag>\n     <rdf:li>a</rdf:li>\n"
                "     <rdf:li>b &amp; c</rdf:li>\n    </rdf:Bag>\n   </dc:subject>");
    EXPECT_EQ(edited(corpus[0], edits[0]), want);

    for (const auto& in : corpus) {
        for (const XmpEdit& e : edits) {
            SCOPED_TRACE(in.substr(0, 60));
            const std::string out = edited(in, e);
            auto f = parse_fields(out);
            ASSERT_TRUE(f.has_value()) << out;
            EXPECT_EQ(f->rating, std::clamp<std::int64_t>(e.rating, 0, 5)) << out;
            const auto label = e.label ? label_to_xmp(*e.label) : std::nullopt;
            EXPECT_EQ(f->label, label ? std::optional<std::string>(*label) : std::nullopt) << out;
            const auto cleaned = clean_names(e.keywords);
            // No keywords: the property is gone (or never was).
            EXPECT_EQ(f->keywords, cleaned.empty() ? std::nullopt : std::optional(cleaned)) << out;
            expect_keeps_xml(in, out);
            EXPECT_EQ(edited(out, e), out);
        }
    }
}
