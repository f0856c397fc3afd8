#include "kesta/plugins/markup.hpp"

#include <gtest/gtest.h>

namespace {

using kesta::plugin::without_frames;

TEST(WithoutFrames, DefusesWhatWouldMakeAFrameAndKeepsTheRest) {
    using namespace std::string_literals;
    struct Case {
        std::string in;
        std::string out;
    } cases[] = {
        {R"(<iframe src="http://a.test/"></iframe>)", R"(&lt;iframe src="http://a.test/"></iframe>)"},
        {"<IFRAME\nSRC=x>", "&lt;IFRAME\nSRC=x>"},
        {"<iFrame\f>", "&lt;iFrame\f>"},
        {"<iframe/>", "&lt;iframe/>"},
        {"<iframe", "&lt;iframe"},
        {"<frameset><frame src=x></frameset>", "<frameset>&lt;frame src=x></frameset>"},
        {"<object data=x><embed src=y></object>", "&lt;object data=x>&lt;embed src=y></object>"},
        {"<portal src=x><FencedFrame src=y>", "&lt;portal src=x>&lt;FencedFrame src=y>"},
        // XHTML frames under any prefix, in any namespace the document gives it.
        {R"(<h:iframe xmlns:h="http://www.w3.org/1999/xhtml"/>)",
         R"(&lt;h:iframe xmlns:h="http://www.w3.org/1999/xhtml"/>)"},
        {"<a:b:embed/>", "&lt;a:b:embed/>"},
        // An entity's text is parsed as markup where it is used; a style sheet writes markup of its own.
        {R"(<!DOCTYPE x [<!ENTITY e "&#60;iframe/&#62;">]>)",
         R"(<!DOCTYPE x [&lt;!ENTITY e "&#60;iframe/&#62;">]>)"},
        {R"(<?xml version="1.0"?><?xml-stylesheet href="t.svg"?>)",
         R"(<?xml version="1.0"?>&lt;?xml-stylesheet href="t.svg"?>)"},
        // Inside an attribute the entity reads as "<" again: the value is unchanged.
        {R"(<p title="<iframe>">)", R"(<p title="&lt;iframe>">)"},
        {"<<iframe>", "<&lt;iframe>"},
        // Other names, end tags and text stay as they are.
        {"<!doctype html><frameset><iframes><objects></iframe>",
         "<!doctype html><frameset><iframes><objects></iframe>"},
        {"<svg:frameset/><framex><x-iframe>a < iframe", "<svg:frameset/><framex><x-iframe>a < iframe"},
        // The tokenizer reads these as other names.
        {"<ifr\0ame>"s, "<ifr\0ame>"s},
        {"<iframe\v>", "<iframe\v>"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(without_frames(c.in), c.out) << c.in;
}

} // namespace
