/*
 * Checks how naming templates turn a shot's details into file stems and folder paths. Tables pair
 * a template with the exact text expected; base_ctx supplies the common context, and a row or test
 * then overrides single fields. expand only substitutes tokens, while render_stem and
 * render_folder go on to trim and cut the result. Dates follow the process time zone, so a
 * ScopedTz has to be in place before one is rendered.
 */
#include "card_builder.hpp"

#include <kesta/ingest/local_time.hpp>
#include <kesta/ingest/template.hpp>

#include <gtest/gtest.h>

namespace kesta::ingest::naming {
namespace {

using testing::ScopedTz;

// Local civil time in Asia/Ho_Chi_Minh (UTC+7 since 1975).
std::int64_t hcm_ms(std::int64_t y, std::int64_t m, std::int64_t d, std::int64_t hh, std::int64_t mi,
                    std::int64_t ss) {
    // Hours before 07:00 make (hh - 7) negative, which the sum carries into the previous UTC day:
    // midnight on 1 January 2000 becomes 17:00 UTC on 31 December 1999.
    return (days_from_civil(y, m, d) * 86400 + (hh - 7) * 3600 + mi * 60 + ss) * 1000;
}

// Shot and show fall on different days so that a mix-up of {date} and {showdate} is noticed. segno
// stays unset, so {segno} renders as nothing until a row sets it.
NameCtx base_ctx() {
    NameCtx c;
    c.show = "Cưới An";
    c.client = "Lan";
    c.card = "EOS_DIGITAL";
    c.camera = "Canon EOS R5";
    c.original = "IMG_0001";
    c.segment = "Lễ";
    c.shot_ms = hcm_ms(2024, 3, 5, 14, 7, 9);
    c.show_ms = hcm_ms(2024, 3, 4, 9, 0, 0);
    c.seq = 7;
    return c;
}

enum class Out { Expand, Stem, Folder };

// In the {client} row the tab becomes a hyphen and stays, while the blank after it goes: replacing
// comes before trimming. Controls typed into the template itself are dropped instead.
TEST(NamingTemplate, RendersTheTableOfTokensAndFallbacks) {
    ScopedTz tz("Asia/Ho_Chi_Minh");
    struct Case {
        Out out;
        std::string tmpl;
        std::function<void(NameCtx&)> tweak;
        std::string expected;
    };
    const auto none = [](NameCtx&) {};
    // Each é takes two bytes in UTF-8, so substr(0, 240) in the rows below is 120 whole
    // characters; a cut counted in bytes would fail.
    const std::string e200 = [] {
        std::string s;
        for (int i = 0; i < 200; ++i)
            s += "é";
        return s;
    }();
    // The width of {seq} is capped at nine, and text that is no 64-bit number falls back to four:
    // 18446744073709551615 gives 000000007, one more overflows and gives 0007. Padding never
    // shortens, so 123456 stays whole at width 2. Year -1 gives 99 for {yy}, a remainder kept
    // positive, and -001 for {yyyy}, whose four places include the sign. In {{show}} the token
    // ends at the first closing brace, so its name is the unknown "{show" and the last brace
    // remains.
    const Case cases[] = {
        {Out::Stem, "{seq}", none, "0007"},
        {Out::Expand, "{seq:2} {seq:0} {seq:12} {seq:+3} {seq:x}", none, "07 7 000000007 007 0007"},
        {Out::Expand, "{seq:} {seq:+} {seq:-} {seq:-3} {seq:++3} {seq: 3 } {seq:3x}", none,
         "0007 0007 0007 0007 0007 007 0007"},
        {Out::Expand, "{seq:18446744073709551615} {seq:18446744073709551616}", none, "000000007 0007"},
        {Out::Expand, "{seq:2}", [](NameCtx& c) { c.seq = 123456; }, "123456"},
        {Out::Expand, "{seq}", [](NameCtx& c) { c.seq = UINT64_MAX; }, "18446744073709551615"},
        {Out::Expand, "[{segno}]", none, "[]"},
        {Out::Expand, "[{segno}]", [](NameCtx& c) { c.segno = 3; }, "[03]"},
        {Out::Expand, "[{segno}]", [](NameCtx& c) { c.segno = 123; }, "[123]"},
        {Out::Stem, "{yy}-{mm}-{dd}", none, "24-03-05"},
        {Out::Stem, "{date} {time}", none, "2024-03-05 140709"},
        {Out::Stem, "{showdate}_{yyyy}", none, "2024-03-04_2024"},
        {Out::Expand, "{yy}", [](NameCtx& c) { c.shot_ms = hcm_ms(2000, 1, 1, 0, 0, 0); }, "00"},
        {Out::Expand, "{yy}|{yyyy}", [](NameCtx& c) { c.shot_ms = hcm_ms(-1, 6, 1, 12, 0, 0); }, "99|-001"},
        {Out::Stem, "{SHOW}", none, "Cưới An"},
        {Out::Stem, "{ show }", none, "Cưới An"},
        {Out::Stem, "{show:anything}", none, "Cưới An"},
        {Out::Stem, "{\u3000Show\u00a0}", none, "Cưới An"},
        {Out::Stem, "{show}", [](NameCtx& c) { c.show = "A/B: C"; }, "A-B- C"},
        {Out::Expand, "{client}|{card}|{camera}|{original}|{segment}", none,
         "Lan|EOS_DIGITAL|Canon EOS R5|IMG_0001|Lễ"},
        {Out::Expand, "{client}", [](NameCtx& c) { c.client = "  a\\b\x7f\xc2\x85z\t "; }, "a-b--z-"},
        {Out::Stem, "{foo}_{seq}", [](NameCtx& c) { c.seq = 1; }, "_0001"},
        {Out::Stem, "{show", none, "{show"},
        {Out::Expand, "a}b{c", none, "a}b{c"},
        {Out::Expand, "{{show}}", none, "}"},
        {Out::Stem, "time: {time}", none, "time- 140709"}, // no colon in a name, literal or not
        {Out::Stem, "{foo}", none, "IMG_0001"},
        {Out::Stem, " ... ", none, "IMG_0001"},
        {Out::Stem, "{segno}", none, "IMG_0001"},
        {Out::Stem, "..", [](NameCtx& c) { c.original = ""; }, "file"},
        {Out::Stem, "{foo}", [](NameCtx& c) { c.original = " . "; }, "file"},
        {Out::Stem, "..{seq}..", none, "0007"},
        {Out::Stem, "\x01{seq}\x1f", none, "0007"},
        {Out::Folder, "{yyyy}/{date} {show}", none, "2024/2024-03-05 Cưới An"},
        {Out::Folder, "a//b/../c", none, "a/b/c"},
        {Out::Folder, "a\\b\\\\c", none, "a/b/c"},
        {Out::Folder, "{foo}", none, ""},
        {Out::Folder, "/ . / .. / ", none, ""},
        {Out::Stem, e200, none, e200.substr(0, 240)},
        {Out::Folder, e200 + "/x", none, e200.substr(0, 240) + "/x"},
    };
    for (const auto& c : cases) {
        NameCtx ctx = base_ctx();
        c.tweak(ctx);
        std::string got;
        // expand leaves literal text alone, as the | between {yy} and {yyyy} shows. render_stem
        // falls back to the original name and then to "file"; render_folder has no such fallback
        // and gives an empty path.
        switch (c.out) {
        case Out::Expand:
            got = expand(c.tmpl, ctx);
            break;
        case Out::Stem:
            got = render_stem(c.tmpl, ctx);
            break;
        case Out::Folder:
            got = render_folder(c.tmpl, ctx).string();
            break;
        }
        EXPECT_EQ(got, c.expected) << "template " << c.tmpl;
    }
}

// nullopt stands for a name with nothing left. Trimming is not repeated until the text settles: "
// a. . " loses its outer blanks, the last dot and the blank before it, and ends as "a.".
TEST(NamingTemplate, NamePartTrimsDotsAndControlsAndCountsCharacters) {
    struct Case {
        std::string in;
        std::optional<std::string> out;
    };
    // One literal is split after \x01 because a hex escape takes in every hex digit that follows,
    // and b is one.
    const Case cases[] = {
        {"  .hidden.  ", "hidden"},
        {". . .", std::nullopt},
        {"", std::nullopt},
        {"a\x01"
         "b",
         "ab"},
        {std::string("a\0b", 3), "ab"},
        // Neither a second layer of dots nor controls leave "." or "..".
        {". .. .", std::nullopt},
        {"\x01..\x01", std::nullopt},
        {"\x01.\x01", std::nullopt},
        {" a. . ", "a."},
        {"a.b", "a.b"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(name_part(c.in), c.out) << c.in;
    EXPECT_EQ(clean_value(" C:\\x/y "), "C--x-y");
}

// FAT, exFAT and NTFS refuse these in a name: a run that wrote them to one destination would fail
// on a backup disk of that kind. Literal text and token values alike become "-".
TEST(NamingTemplate, CharactersPortableDisksRefuseBecomeHyphens) {
    ScopedTz tz("Asia/Ho_Chi_Minh");
    struct Case {
        Out out;
        std::string tmpl;
        std::string show;
        std::string expected;
    };
    // Each refused character gives its own hyphen and runs are not merged: in <3|"x" the | and the
    // quote become the two hyphens before x.
    const Case cases[] = {
        {Out::Stem, "{date}-{time}:{camera}-{card}", "", "2024-03-05-140709-Canon EOS R5-EOS_DIGITAL"},
        {Out::Stem, "a<b>c:d\"e|f?g*h\\i", "", "a-b-c-d-e-f-g-h-i"},
        {Out::Stem, "{show}", "Why? *Now* <3|\"x\"", "Why- -Now- -3--x-"},
        {Out::Folder, "x<y/z?/{show}", "a:b", "x-y/z-/a-b"},
        {Out::Folder, "{showdate}_{show}/{camera}", "Cưới \"An\"", "2024-03-04_Cưới -An-/Canon EOS R5"},
    };
    for (const auto& c : cases) {
        NameCtx ctx = base_ctx();
        // An empty show in a row means that the one from base_ctx is kept, not that an empty show
        // is rendered.
        if (!c.show.empty())
            ctx.show = c.show;
        const std::string got =
            c.out == Out::Stem ? render_stem(c.tmpl, ctx) : render_folder(c.tmpl, ctx).string();
        EXPECT_EQ(got, c.expected) << "template " << c.tmpl;
    }
}

// Rendering stops at a component's 120th character: what a template would add after that is never
// expanded, so no template costs more than its own length, and a name cut short ends neither in a
// blank nor in a dot.
TEST(NamingTemplate, RenderingStopsAtTheCutOfEachComponent) {
    ScopedTz tz("Asia/Ho_Chi_Minh");
    NameCtx ctx = base_ctx();
    ctx.show = std::string(3000, 'x');
    std::string many;
    for (int i = 0; i < 2000; ++i)
        many += "{show}";
    EXPECT_EQ(render_stem(many, ctx), std::string(120, 'x'));
    // The cut ends one component only: rendering resumes after the next slash, so {card} still
    // appears.
    EXPECT_EQ(render_folder(many + "/{card}/" + many, ctx).string(),
              std::string(120, 'x') + "/EOS_DIGITAL/" + std::string(120, 'x'));

    struct Case {
        std::string show;
        std::string expected;
    };
    // In order: the 120th character is a blank and is dropped, leaving 119; the cut ends in a dot
    // and a blank, and both go, leaving 118; the two leading blanks do not count; 60 + 1 + 59 is
    // exactly 120, so nothing is cut.
    const Case cut[] = {
        {std::string(119, 'a') + " b", std::string(119, 'a')},
        {std::string(118, 'a') + ". b", std::string(118, 'a')},
        {"  " + std::string(125, 'a'), std::string(120, 'a')},
        {std::string(60, 'a') + " " + std::string(59, 'b'),
         std::string(60, 'a') + " " + std::string(59, 'b')},
    };
    for (const auto& c : cut) {
        ctx.show = c.show;
        EXPECT_EQ(render_stem("{show}", ctx), c.expected) << c.show.size();
        EXPECT_EQ(render_folder("{show}", ctx).string(), c.expected) << c.show.size();
    }
    // Leading dots and blanks count for nothing: the name starts after them.
    ctx.show = "x";
    EXPECT_EQ(render_stem(" .. " + std::string(130, 'c'), ctx), std::string(120, 'c'));
    // Controls in the template's own text are dropped and take no room.
    EXPECT_EQ(render_stem(std::string(10, '\x01') + std::string(125, 'd'), ctx), std::string(120, 'd'));
}

TEST(NamingTemplate, UnknownTokensInOrderOfFirstAppearance) {
    struct Case {
        std::string tmpl;
        std::vector<std::string> unknown;
    };
    // Names are lowercased and read up to the colon before they are compared, so {x:y} and {X}
    // count once. Blank braces report an empty name.
    const Case cases[] = {
        {"{Foo}{foo}{ }{date}", {"foo", ""}},
        {"{}{seq:9}{SEGNO}{x:y}{X}", {"", "x"}},
        {"{a}{show", {"a"}},
        {"plain text }", {}},
        {"{show}{client}{card}{camera}{original}{segment}{date}{showdate}{yyyy}{yy}{mm}{dd}{time}{seq}{"
         "segno}",
         {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(unknown_tokens(c.tmpl), c.unknown) << c.tmpl;
}

TEST(NamingTemplate, HostileTextsStayInsideTheirFolder) {
    ScopedTz tz("Asia/Ho_Chi_Minh");
    const std::string hostile[] = {
        "../..",      "a/b",        "C:\\x",    "..", ".", "/", std::string("\0..\0", 4),
        "\x01..\x1f", "..\\..\\..", " .. / .. "};
    const std::string templates[] = {
        "{show}",       "{show}/{client}/{camera}", "{original}",     "{foo}",
        "../{show}/..", "{client}\\..\\{card}",     "/abs/{segment}", std::string("\x01..\x01/\0../x", 10)};
    for (const auto& value : hostile) {
        for (const auto& tmpl : templates) {
            NameCtx ctx = base_ctx();
            // The same value goes into every text field, so it arrives through whichever token a
            // template uses, and through the fallback to original.
            ctx.show = ctx.client = ctx.card = ctx.camera = ctx.original = ctx.segment = value;
            const std::string stem = render_stem(tmpl, ctx);
            EXPECT_FALSE(stem.empty());
            // The explicit length puts the NUL itself among the characters searched for; without
            // it the string would end before it.
            EXPECT_EQ(stem.find_first_of(std::string("/\\\0", 3)), std::string::npos) << stem;
            EXPECT_NE(stem, ".");
            EXPECT_NE(stem, "..");
            const auto folder = render_folder(tmpl, ctx);
            EXPECT_TRUE(folder.is_relative()) << folder;
            // An empty path has no parts and passes. The slash is absent from the search below
            // because it has already split the parts.
            for (const auto& part : folder) {
                EXPECT_NE(part, ".") << folder;
                EXPECT_NE(part, "..") << folder;
                EXPECT_FALSE(part.empty()) << folder;
                EXPECT_EQ(part.native().find_first_of(std::string("\\\0", 2)), std::string::npos) << folder;
            }
        }
    }
    NameCtx ctx = base_ctx();
    ctx.original = "a/b";
    EXPECT_EQ(render_stem("{foo}", ctx), "a-b");
    ctx.show = "../..";
    // The value ../.. becomes ..-.. and then loses its dots at both ends, leaving the hyphen; the
    // template's own .. components vanish whole.
    EXPECT_EQ(render_folder("../{show}/..", ctx).string(), "-");
}

} // namespace
} // namespace kesta::ingest::naming
