/*
 * Checks the URL parser in two ways: against answers from Node for a whole table of inputs, and
 * against fixed expectations written out here. The table test reads a JSON file, has a Node script
 * answer the same file through a shell pipe, and pairs the script's output lines with the table's
 * cases by position. The remaining tests run in-process and cover split components, origin
 * equality, the input size limit and bytes that are not UTF-8.
 */
#include "kesta/base/json_value.hpp"
#include "kesta/base/testing/paths.hpp"
#include "kesta/base/url.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

namespace {

using kesta::url::parse;

// A file that can't be opened yields an empty string, so the failure shows up when the caller
// parses the text.
std::string read_all(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Collects only standard output. A failed popen gives an empty string, and the pointer's deleter
// closes the pipe on every path, since it is skipped for null.
std::string run(const std::string& command) {
    std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(command.c_str(), "r"), &pclose);
    std::string out;
    if (!pipe)
        return out;
    char buf[4096];
    // fread returns 0 at the end or on an error, which ends the loop; a short read appends just
    // its n bytes.
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe.get()))
        out.append(buf, n);
    return out;
}

// Every case of the shared table against Node's URL class: the same href and origin, or both fail.
// KESTA_URL_CASES names another table of the same form (generated cases, for one).
TEST(UrlOracle, EveryCaseMatchesNodesUrlClass) {
    const char* other = std::getenv("KESTA_URL_CASES");
    const std::string path = other ? other : KESTA_URL_TABLE;
    auto table = kesta::json::parse_value(read_all(path.c_str()));
    ASSERT_TRUE(table && table->is_array());
    // The oracle gets the same path the table was read from, so both sides see the same cases in
    // the same order; the quotes keep a path with spaces as one argument.
    const std::string answers = run(std::string(KESTA_NODE) + " " + KESTA_URL_ORACLE + " '" + path + "'");
    std::istringstream lines(answers);
    std::size_t compared = 0;
    for (const auto& c : *table->as_array()) {
        std::string line;
        ASSERT_TRUE(std::getline(lines, line)) << "the oracle answered fewer cases than the table holds";
        auto node = kesta::json::parse_value(line);
        ASSERT_TRUE(node) << line;
        const std::string& input = *c.find("input")->as_string();
        std::optional<kesta::url::Url> base;
        if (const auto* b = c.find("base")) {
            auto parsed_base = parse(*b->as_string());
            ASSERT_TRUE(parsed_base) << *b->as_string();
            // Moved to the outer optional because parsed_base ends with this block, while parse
            // below takes a pointer to the base.
            base = std::move(*parsed_base);
        }
        auto ours = parse(input, base ? &*base : nullptr);
        // The presence of the key decides, whatever its value.
        if (node->find("failure")) {
            EXPECT_FALSE(ours) << "Node refuses " << input << " but we read " << ours->href();
        } else if (!ours) {
            ADD_FAILURE() << "we refuse " << input << " (" << ours.error().reason << "), Node reads "
                          << *node->find("href")->as_string();
        } else {
            EXPECT_EQ(ours->href(), *node->find("href")->as_string()) << input;
            EXPECT_EQ(ours->origin().serialize(), *node->find("origin")->as_string()) << input;
        }
        ++compared;
    }
    EXPECT_EQ(compared, table->as_array()->size());
}

TEST(Url, ComponentsOfAParsedUrl) {
    struct Case {
        const char* input;
        const char* scheme;
        const char* username;
        const char* password;
        std::optional<std::string> host;
        std::optional<std::uint16_t> port;
        const char* path;
        std::optional<std::string> query;
        std::optional<std::string> fragment;
    };
    // Expected values are the normalized ones: port 80 vanishes as the default of http, "/a/../b"
    // becomes "/b", and in "0x7f.1" the hex part gives 127 while the last part fills the other
    // three bytes, giving 127.0.0.1.
    const Case cases[] = {
        {"https://u:p@Example.COM:8443/a/../b?x=1#top", "https", "u", "p", "example.com", 8443, "/b", "x=1",
         "top"},
        {"http://h:80/?", "http", "", "", "h", std::nullopt, "/", "", std::nullopt},
        {"http://h/#", "http", "", "", "h", std::nullopt, "/", std::nullopt, ""},
        {"http://[0:0::1]:8080/", "http", "", "", "[::1]", 8080, "/", std::nullopt, std::nullopt},
        {"http://0x7f.1/", "http", "", "", "127.0.0.1", std::nullopt, "/", std::nullopt, std::nullopt},
        {"mailto:a@b", "mailto", "", "", std::nullopt, std::nullopt, "a@b", std::nullopt, std::nullopt},
        {"sc://h", "sc", "", "", "h", std::nullopt, "", std::nullopt, std::nullopt},
        {"file:///tmp/x", "file", "", "", "", std::nullopt, "/tmp/x", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        auto u = parse(c.input);
        ASSERT_TRUE(u);
        EXPECT_EQ(u->scheme(), c.scheme);
        EXPECT_EQ(u->username(), c.username);
        EXPECT_EQ(u->password(), c.password);
        // An absent host stays nullopt and is not dereferenced; a present one becomes a
        // std::string, so both sides have the same type.
        EXPECT_EQ(u->host() ? std::optional<std::string>(std::string(*u->host())) : std::nullopt, c.host);
        EXPECT_EQ(u->port(), c.port);
        EXPECT_EQ(u->path(), c.path);
        EXPECT_EQ(u->query(), c.query);
        EXPECT_EQ(u->fragment(), c.fragment);
    }
    EXPECT_TRUE(parse("mailto:a@b")->has_opaque_path());
}

TEST(Url, OriginsCompareByTupleAndOpaqueOnesNever) {
    auto a = parse("https://example.com/x");
    // Equal to the first origin because the scheme's case is folded, 443 is the default port of
    // https, and path and query take no part.
    auto b = parse("HTTPS://example.com:443/y?z");
    auto other_port = parse("https://example.com:8443/");
    auto http = parse("http://example.com/");
    ASSERT_TRUE(a && b && other_port && http);
    EXPECT_EQ(a->origin(), b->origin());
    EXPECT_FALSE(a->origin() == other_port->origin());
    EXPECT_FALSE(a->origin() == http->origin());
    EXPECT_EQ(other_port->origin().serialize(), "https://example.com:8443");
    auto opaque = parse("sc://example.com/");
    ASSERT_TRUE(opaque);
    EXPECT_TRUE(opaque->origin().opaque);
    // Even compared with itself an opaque origin is unequal, so equality here is not reflexive.
    EXPECT_FALSE(opaque->origin() == opaque->origin());
    EXPECT_TRUE(parse("file:///x")->origin().opaque);
}

TEST(Url, InputAboveTheLimitIsRefused) {
    // The prefix is 9 bytes, so the first input is exactly kMaxInput long and accepted; one more
    // "a" tips it over.
    const std::string path(kesta::url::kMaxInput - std::string("http://h/").size(), 'a');
    EXPECT_TRUE(parse("http://h/" + path));
    auto over = parse("http://h/" + path + "a");
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().reason, "input too long");
}

// Bytes that are not UTF-8 read as U+FFFD: encoded in a path, refused in a host.
TEST(Url, InvalidUtf8ReadsAsReplacementCharacter) {
    auto path = parse("http://h/\xff");
    ASSERT_TRUE(path);
    EXPECT_EQ(path->href(), "http://h/%EF%BF%BD");
    EXPECT_FALSE(parse("http://h\xff/"));
    // The escape is decoded before the host is checked, so it meets the same refusal as the raw
    // byte above.
    EXPECT_FALSE(parse("http://%ff/"));
}

} // namespace
