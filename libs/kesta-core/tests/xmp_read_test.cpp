/*
 * Drives the XMP reader stage by stage: text is split into tokens with byte offsets, tokens yield
 * rating, label and keywords, and sidecar files are indexed, loaded or searched for a packet. The
 * tests share no state; those that need files create them in a temporary directory of their own.
 * Field tests mostly go through one helper that reports a parse failure and carries on with empty
 * fields. Expected results are exact, error text included, and they keep an absent property (no
 * value) apart from one that is present but empty.
 */
#include "kesta/base/temp_dir.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/xmp_read.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>

using namespace kesta::core;
using namespace kesta::core::xmp;

namespace {

// A parse error is recorded as a non-fatal failure, and empty fields come back so that the
// caller's remaining checks still run. A test that expects empty fields therefore cannot pass by
// way of an error.
SidecarFields fields(std::string_view text) {
    auto r = parse_fields(text);
    EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().text());
    return r.value_or(SidecarFields{});
}

// Puts the body inside one rdf:Description and the extra attributes into its start tag, after the
// declarations. The rdf, xmp, dc and lr prefixes are all declared here, so tests that depend on
// undeclared or rebound prefixes pass raw text to the reader instead.
std::string packet(std::string_view body, std::string_view description_attrs = "") {
    return std::string(R"(<?xpacket begin="" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:xmp="http://ns.adobe.com/xap/1.0/"
    xmlns:dc="http://purl.org/dc/elements/1.1/" xmlns:lr="http://ns.adobe.com/lightroom/1.0/" )") +
           std::string(description_attrs) + ">\n" + std::string(body) +
           "\n  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n<?xpacket end=\"w\"?>";
}

// The temporary stream is destroyed at the end of the statement, which flushes and closes the file
// before a test reads it back. Binary mode keeps the bytes as given.
void write_xmp_bytes(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}

} // namespace

TEST(XmpReadTokenize, TokensKeepOffsetsAndSkipCommentsAndInstructions) {
    // Gives seven tokens: three texts, the start tag, another text, the CDATA text and the end
    // tag. The comment, the instruction and the declaration leave no token, but they do split the
    // text around them.
    const std::string text = R"(a<!-->b<?>c<!DOCTYPE x><t k = 'v>1' j="2"/>d<![CDATA[<raw>]]></t >)";
    auto toks = tokenize(text);
    ASSERT_TRUE(toks.has_value()) << toks.error().text();
    ASSERT_EQ(toks->size(), 7u);
    // std::get throws if the variant holds another alternative, so these lines check the kind of
    // each token as well as its content.
    EXPECT_EQ(std::get<Text>((*toks)[0]).raw, "a");
    EXPECT_EQ(std::get<Text>((*toks)[1]).raw, "b"); // "<!-->" ended the comment
    EXPECT_EQ(std::get<Text>((*toks)[2]).raw, "c"); // "<?>" ended the instruction
    const auto& tag = std::get<StartTag>((*toks)[3]);
    EXPECT_EQ(tag.name, "t");
    EXPECT_TRUE(tag.self_closing);
    ASSERT_EQ(tag.attrs.size(), 2u);
    EXPECT_EQ(tag.attrs[0].name, "k");
    // The value comes without its quotes, and a '>' between quotes does not end the tag.
    EXPECT_EQ(tag.attrs[0].value, "v>1");
    // Offsets are half-open byte ranges into the input. An attribute's range runs from its name
    // through the closing quote, with any white space around '=' included.
    EXPECT_EQ(text.substr(tag.attrs[0].start, tag.attrs[0].end - tag.attrs[0].start), "k = 'v>1'");
    EXPECT_EQ(text.substr(tag.start, tag.end - tag.start), R"(<t k = 'v>1' j="2"/>)");
    // The end of the last attribute, not of the tag: the "/>" lies after it.
    EXPECT_EQ(tag.attrs_end, tag.attrs[1].end);
    EXPECT_EQ(std::get<Text>((*toks)[4]).raw, "d");
    EXPECT_TRUE(std::get<Text>((*toks)[5]).cdata);
    // CDATA content is stored without its markers and is not scanned for tags, so <raw> stays
    // text.
    EXPECT_EQ(std::get<Text>((*toks)[5]).raw, "<raw>");
    const auto& end = std::get<EndTag>((*toks)[6]);
    EXPECT_EQ(text.substr(end.start, end.end - end.start), "</t >");

    auto bare = tokenize("<a>");
    ASSERT_TRUE(bare.has_value());
    // Without attributes the position falls right after the name: offset 2 in "<a>", just before
    // the '>'.
    EXPECT_EQ(std::get<StartTag>(bare->front()).attrs_end, 2u);
}

TEST(XmpReadTokenize, ErrorsNameTheFirstProblem) {
    // The message depends on how far the scan got. "<a " stops where an attribute could still
    // start and is an unterminated tag, "<a b  " has a name but no '=', and "<a b=" has reached
    // the point where a quote must follow.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"<!-- open", "unterminated comment"},
        {"<![CDATA[ open", "unterminated CDATA"},
        {"<?pi", "unterminated processing instruction"},
        {"<!DOCTYPE", "unterminated declaration"},
        {"</a", "unterminated end tag"},
        {"< a>", "empty tag name"},
        {"<", "empty tag name"},
        {"<abc", "unterminated tag"},
        {"<a ", "unterminated tag"},
        {"<a / >", "stray '/' in tag"},
        {"<a =\"1\">", "bad attribute"},
        {"<a b>", "bad attribute"},
        {"<a b  ", "bad attribute"},
        {"<a b=1>", "attribute value is not quoted"},
        {"<a b=", "attribute value is not quoted"},
        {"<a b=\"1>", "unterminated attribute value"},
    };
    for (const auto& [text, message] : cases) {
        auto r = tokenize(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_EQ(r.error().text(), "invalid argument: xmp: " + message) << text;
        // The field parser must hand on the tokenizer's error unchanged, not wrap it or return
        // partial fields.
        EXPECT_EQ(parse_fields(text).error(), r.error());
    }
}

TEST(XmpReadTokenize, UnescapeDecodesOnlyValidReferences) {
    // Decoding is a single pass: "&amp;lt;" becomes "&lt;" and is not decoded again to "<". What
    // cannot be decoded stays as written, such as the surrogate D800, 110000 (one past the last
    // code point) and 4294967296, which is 2^32 and would wrap to 0 in 32 bits. In "x&&amp;" the
    // first '&' is kept and the second still starts a valid reference.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"plain", "plain"},
        {"&amp;lt;", "&lt;"},
        {"&lt;&gt;&quot;&apos;", "<>\"'"},
        {"&#65;&#x41;&#X41;&#+65;", "AAAA"},
        {"&#xD800;", "&#xD800;"},
        {"&#x110000;", "&#x110000;"},
        {"&#4294967296;", "&#4294967296;"},
        {"&abcdefghij;", "&abcdefghij;"}, // ten-byte name
        {"&abcdefghi;", "&abcdefghi;"},   // unknown name
        {"& no end", "& no end"},
        {"&#xZZ;&#;", "&#xZZ;&#;"},
        {"x&&amp;", "x&&"},
        {"&#x1F600;", "\xF0\x9F\x98\x80"},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(unescape(in), out) << in;
}

TEST(XmpReadFields, RatingLabelAndKeywords) {
    // Each run of text is trimmed and becomes its own keyword, so the comment turns one item into
    // "two" and "parts", and the blank item adds nothing. References are decoded in ordinary text
    // but not in CDATA, hence "a &amp; b" next to "x & y".
    const auto f = fields(packet(R"(
   <dc:subject><rdf:Bag><rdf:li>Cưới</rdf:li><rdf:li> two <!-- split --> parts </rdf:li>
     <rdf:li><![CDATA[a &amp; b]]></rdf:li><rdf:li>x &amp; y</rdf:li><rdf:li>  </rdf:li></rdf:Bag></dc:subject>
   <lr:hierarchicalSubject><rdf:Seq><rdf:li>People|Bride</rdf:li></rdf:Seq></lr:hierarchicalSubject>)",
                                 R"(xmp:Rating="2.5" xmp:Label=" Red ")"));
    EXPECT_EQ(f.rating, 3);
    EXPECT_EQ(f.label, "Red");
    EXPECT_EQ(f.keywords, (std::vector<std::string>{"Cưới", "two", "parts", "a &amp; b", "x & y"}));
    EXPECT_EQ(f.hierarchical, (std::vector<std::string>{"People|Bride"}));

    // A packet without the properties leaves them without a value, whereas an empty subject,
    // self-closing or not, gives an empty list. Callers can tell "not mentioned" from "mentioned
    // with no keywords".
    const auto none = fields(packet(""));
    EXPECT_EQ(none, SidecarFields{});
    const auto empty = fields(packet("<dc:subject/><lr:hierarchicalSubject></lr:hierarchicalSubject>"));
    EXPECT_EQ(empty.keywords, std::vector<std::string>{});
    EXPECT_EQ(empty.hierarchical, std::vector<std::string>{});
}

TEST(XmpReadFields, TableOfPackets) {
    using Words = std::vector<std::string>;
    // The expected fields are listed as rating, label, keywords, hierarchical. In the last two, {}
    // means no value and Words{} means present but empty.
    struct Case {
        const char* what;
        std::string text;
        SidecarFields want;
    };
    const std::string xmp = R"(xmlns:xmp="http://ns.adobe.com/xap/1.0/")";
    // A self-closing label replaces "Red" with an empty string, while an open and close pair
    // holding nothing or only white space leaves "Red" in place. For nested properties the outer
    // one collects the items: the keywords get "a|b" and the hierarchical list is present but
    // empty.
    const std::vector<Case> cases = {
        {"attributes",
         R"(<rdf:Description )" + xmp + R"( xmp:Rating="2" xmp:Label="Red"/>)",
         {2, "Red", {}, {}}},
        {"elements",
         "<rdf:Description " + xmp +
             "><xmp:Rating>4</xmp:Rating><xmp:Label> Blue </xmp:Label></rdf:Description>",
         {4, "Blue", {}, {}}},
        {"rating attribute on another element", R"(<rdf:li xmp:Rating="3" xmp:Label="Red"/>)", {}},
        {"xap without any declaration",
         R"(<rdf:Description xap:Rating="3" xap:Label="Green"/>)",
         {3, "Green", {}, {}}},
        {"unusual prefix bound to XMP basic",
         R"(<rdf:Description xmlns:q="http://ns.adobe.com/xap/1.0/" q:Label="Purple"><q:Rating>1</q:Rating></rdf:Description>)",
         {1, "Purple", {}, {}}},
        {"self-closing label is empty",
         R"(<rdf:Description xmp:Label="Red"><xmp:Label/></rdf:Description>)",
         {{}, "", {}, {}}},
        {"empty or white-space label element keeps the label",
         "<rdf:Description xmp:Label=\"Red\"><xmp:Label></xmp:Label><xmp:Label> "
         "\n\t</xmp:Label></rdf:Description>",
         {{}, "Red", {}, {}}},
        {"Seq",
         "<dc:subject><rdf:Seq><rdf:li>a</rdf:li><rdf:li>b</rdf:li></rdf:Seq></dc:subject>",
         {{}, {}, Words{"a", "b"}, {}}},
        {"Alt",
         "<dc:subject><rdf:Alt><rdf:li xml:lang=\"x-default\">a</rdf:li></rdf:Alt></dc:subject>",
         {{}, {}, Words{"a"}, {}}},
        {"li directly under the property",
         "<dc:subject><rdf:li>a</rdf:li><rdf:li>a</rdf:li></dc:subject>",
         {{}, {}, Words{"a", "a"}, {}}},
        {"item split by a comment",
         "<dc:subject><rdf:Bag><rdf:li>one<!-- x -->two</rdf:li></rdf:Bag></dc:subject>",
         {{}, {}, Words{"one", "two"}, {}}},
        {"two descriptions: the later rating wins",
         R"(<rdf:Description xmp:Rating="2"/><rdf:Description xmp:Rating="4"/>)",
         {4, {}, {}, {}}},
        {"a rating that is no number leaves the earlier one",
         R"(<rdf:Description xmp:Rating="2"/><rdf:Description xmp:Rating="many"/>)",
         {2, {}, {}, {}}},
        {"hierarchical inside a subject feeds the keywords",
         "<dc:subject><lr:hierarchicalSubject><rdf:li>a|b</rdf:li></lr:hierarchicalSubject></dc:subject>",
         {{}, {}, Words{"a|b"}, Words{}}},
        {"items outside any property and text outside elements are ignored", "x<rdf:li>a</rdf:li>y", {}},
        {"empty subject", "<dc:subject/>", {{}, {}, Words{}, {}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(fields(c.text), c.want) << c.what;
}

TEST(XmpReadFields, LaterValuesWinAndElementsCount) {
    // The ratings arrive as 2, 4 and "word"; the last is no number, so 4 stands. The label goes
    // from Blue to Green, and the two blank elements after it change nothing.
    const std::string two = R"(<rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
<rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="2"/>
<rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="4" xmp:Label="Blue"/>
<rdf:Description xmlns:xmp="http://ns.adobe.com/xap/1.0/" xmp:Rating="word"><xmp:Label>Green</xmp:Label>
<xmp:Label></xmp:Label><xmp:Label>   </xmp:Label></rdf:Description></rdf:RDF>)";
    const auto f = fields(two);
    EXPECT_EQ(f.rating, 4);
    EXPECT_EQ(f.label, "Green");
    EXPECT_EQ(fields(packet("<xmp:Label/>", R"(xmp:Label="Red")")).label, "");
    // The reader trims the text but does not clamp it, so -1 survives here; the editor is what
    // limits a written rating to 0 through 5.
    EXPECT_EQ(fields(packet("<xmp:Rating> -1 </xmp:Rating>")).rating, -1);
    // Unbalanced and unknown elements are tolerated.
    EXPECT_EQ(fields("</a></b><xmp:Rating>5</xmp:Rating><unknown>").rating, 5);
}

TEST(XmpReadFields, NamesResolveByNamespaceNotPrefix) {
    // No declarations at all: the usual prefixes still mean their namespaces.
    EXPECT_EQ(fields(R"(<rdf:Description xap:Rating="3"/>)").rating, 3);
    // An unusual prefix bound to the XMP basic namespace.
    EXPECT_EQ(fields(R"(<rdf:Description xmlns:q="http://ns.adobe.com/xap/1.0/" q:Label="Purple"/>)").label,
              "Purple");
    // A usual prefix bound elsewhere no longer means XMP basic.
    EXPECT_EQ(fields(R"(<rdf:Description xmlns:xmp="urn:other" xmp:Rating="3"/>)").rating, std::nullopt);
    // Declarations stay in force after their element ends.
    EXPECT_EQ(
        fields(
            R"(<a xmlns:z="http://purl.org/dc/elements/1.1/"></a><z:subject><rdf:li>k</rdf:li></z:subject>)")
            .keywords,
        std::vector<std::string>{"k"});
    // With an empty map "lr" still resolves through the built-in meanings of the usual prefixes. A
    // name without a colon gets an empty namespace.
    PrefixMap map;
    EXPECT_EQ(resolve_name(map, "plain"), (ResolvedName{"", "plain"}));
    EXPECT_EQ(resolve_name(map, "lr:x"), (ResolvedName{std::string(kNsLr), "x"}));
}

TEST(XmpReadFields, RatingTextForms) {
    // Halves round away from zero: 2.5 gives 3 and -1.5 gives -2. Finite values beyond the 64-bit
    // range saturate, so 1e300 gives INT64_MAX, but 1e400 is infinite and gives no value; 1e-400
    // underflows to 0. The whole text must be a number, which rules out "1e" and "0x10".
    const std::vector<std::pair<std::string, std::optional<std::int64_t>>> cases = {
        {"5", 5},
        {" +3 ", 3},
        {"-1", -1},
        {"7", 7},
        {"2.5", 3},
        {"-1.5", -2},
        {"1e1", 10},
        {"+", {}},
        {"-", {}},
        {"word", {}},
        {"inf", {}},
        {"nan", {}},
        {"0x10", {}},
        {"", {}},
        {".5", 1},
        {"5.", 5},
        {"1e", {}},
        {"1e400", {}}, // infinite
        {"1e300", INT64_MAX},
        {"-1e300", INT64_MIN},
        {"1e-400", 0},
        {"9223372036854775807", INT64_MAX},
        {"-9223372036854775808", INT64_MIN},
        {"99999999999999999999", INT64_MAX},
    };
    for (const auto& [text, want] : cases)
        EXPECT_EQ(parse_rating(text), want) << "'" << text << "'";
}

TEST(XmpReadFields, ColourLabelNames) {
    // Reading ignores case and outer spaces and folds synonyms into one id, while writing accepts
    // only the exact lower-case id. A round trip can thus change the text: "Violet" reads as
    // "purple", which is written as "Purple".
    EXPECT_EQ(label_from_xmp("  Turquoise "), "aqua");
    EXPECT_EQ(label_from_xmp("Violet"), "purple");
    EXPECT_EQ(label_from_xmp("MAGENTA"), "pink");
    EXPECT_EQ(label_from_xmp("Rot"), std::nullopt);
    EXPECT_EQ(label_to_xmp("red"), "Red");
    EXPECT_EQ(label_to_xmp("aqua"), "Aqua");
    EXPECT_EQ(label_to_xmp("Red"), std::nullopt);
}

TEST(XmpReadSidecars, KeysAndDirectoryIndex) {
    kesta::TempDir tmp;
    for (const char* name :
         {"IMG_1.XMP", "IMG_2.CR2.xmp", "A.jpg", "A.CR2", "A.mov", "notes.txt", "B.xmp.bak"})
        write_xmp_bytes(tmp / name, "x");
    // The name on disk has its accent as a separate code point, while the lookup below uses the
    // composed, lower-case form. Both must normalise to the same key, yet the result is the path
    // as spelled on disk.
    const std::string decomposed = kesta::utf8::to_nfd("Ảnh.xmp");
    write_xmp_bytes(tmp / decomposed, "x");
    const DirMap map = dir_sidecars(tmp.path());
    EXPECT_EQ(map.sidecars.size(), 3u);
    // One lookup swaps the extension (img_1.xmp) and the other appends to the full name
    // (img_1.cr2.xmp). Neither falls back to the other, so each file here is found by just one of
    // them.
    EXPECT_EQ(sidecar_key(map, "img_1.cr2"), (tmp / "IMG_1.XMP").string());
    EXPECT_EQ(sidecar_key_full(map, "img_1.cr2"), std::nullopt);
    EXPECT_EQ(sidecar_key(map, "IMG_2.CR2"), std::nullopt);
    EXPECT_EQ(sidecar_key_full(map, "IMG_2.CR2"), (tmp / "IMG_2.CR2.xmp").string());
    EXPECT_EQ(sidecar_key(map, "ảnh.heic"), (tmp / decomposed).string());
    // Three files share the stem "a" but only two are counted, and notes.txt gets no entry at all:
    // the counts cover certain file types, not the whole directory.
    EXPECT_EQ(map.stem_counts.at("a"), 2u);
    EXPECT_FALSE(map.stem_counts.contains("notes"));

    EXPECT_EQ(stem_key("IMG_0001.CR2"), "img_0001.xmp");
    EXPECT_EQ(full_key("IMG_0001.CR2"), "img_0001.cr2.xmp");
    // A leading dot does not start an extension, and with several dots only the part after the
    // last one is removed.
    EXPECT_EQ(file_stem(".hidden"), ".hidden");
    EXPECT_EQ(file_stem("noext"), "noext");
    EXPECT_EQ(file_stem("a.b.c"), "a.b");
    // A directory that does not exist gives an empty index, not an error.
    EXPECT_EQ(dir_sidecars(tmp / "missing"), DirMap{});
}

TEST(XmpReadSidecars, ReadSidecarLimitsBomAndEncoding) {
    kesta::TempDir tmp;
    // Returns the path, so the checks inside must be EXPECT: the ASSERT macros need a function
    // that returns void.
    auto sized = [&](const char* name, off_t size) {
        const auto p = tmp / name;
        const int fd = ::open(p.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0600);
        EXPECT_GE(fd, 0);
        EXPECT_EQ(::ftruncate(fd, size), 0); // sparse: zero bytes are valid UTF-8
        ::close(fd);
        return p;
    };
    // The limit is inclusive: exactly 16 MiB (16777216 bytes) is read, and one byte more is
    // refused.
    auto exact = read_sidecar(sized("exact.xmp", 16 * 1024 * 1024));
    ASSERT_TRUE(exact.has_value()) << exact.error().text();
    EXPECT_EQ(exact->size(), 16u * 1024 * 1024);
    EXPECT_EQ(read_sidecar(sized("big.xmp", 16 * 1024 * 1024 + 1)).error().text(),
              "invalid argument: xmp: sidecar too big");

    // The byte order mark is removed, so the returned text starts at the first '<'.
    write_xmp_bytes(tmp / "bom.xmp", "\xEF\xBB\xBF<x/>");
    EXPECT_EQ(read_sidecar(tmp / "bom.xmp"), "<x/>");
    // In UTF-8 the byte E9 opens a three-byte sequence, and here nothing follows it, so the text
    // is refused and not converted from another encoding.
    write_xmp_bytes(tmp / "latin1.xmp", "caf\xE9");
    EXPECT_EQ(read_sidecar(tmp / "latin1.xmp").error().text(), "invalid argument: xmp: not UTF-8");
    EXPECT_EQ(read_sidecar(tmp / "none.xmp").error().kind(), CoreError::Kind::Io);
}

TEST(XmpReadSidecars, ReadingStopsAtTheCapWhateverTheSizeSaid) {
    // A device reports size 0 and never ends, like a file that keeps growing after the size check.
    EXPECT_EQ(read_sidecar("/dev/zero").error().text(), "invalid argument: xmp: sidecar too big");
}

TEST(XmpReadSidecars, FindPacketInBytes) {
    // The explicit length 7 keeps the NUL byte in the string; without it the constructor would
    // stop there. The search has to get past that byte and the non-UTF-8 ones before it.
    const std::string bytes =
        std::string("\xFF\xD8junk\0", 7) + "<x:xmpmeta a>in</x:xmpmeta>tail</x:xmpmeta>";
    // The packet ends at the first closing tag after the opening one, so the second closing tag
    // and the text before it are left out.
    EXPECT_EQ(find_packet(bytes), "<x:xmpmeta a>in</x:xmpmeta>");
    EXPECT_EQ(find_packet("..<xmpmeta>k</xmpmeta>"), "<xmpmeta>k</xmpmeta>");
    // The prefix is optional on either side, and the opening and closing tags need not agree on
    // it.
    EXPECT_EQ(find_packet("<x:xmpmeta>k</xmpmeta>"), "<x:xmpmeta>k</xmpmeta>");
    EXPECT_EQ(find_packet("<x:xmpmeta> no end"), std::nullopt);
    // A closing tag counts only after an opening one; in reverse order there is no packet.
    EXPECT_EQ(find_packet("</x:xmpmeta><x:xmpmeta>"), std::nullopt);
    EXPECT_EQ(find_packet(""), std::nullopt);
}
