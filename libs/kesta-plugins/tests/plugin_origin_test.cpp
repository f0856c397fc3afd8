/*
 * Checks how the network origins a plug-in asks for are brought to one normal form, and how that
 * form reaches the Content-Security-Policy text. One test runs literal inputs through
 * normalize_origin, another compares its results with a table read from a JSON file, and the last
 * puts raw origins into a manifest and reads the policy that csp_for builds from it. Accepted
 * forms and refusals are compared as plain strings, so the wording of an error is part of what is
 * checked.
 */
#include "kesta/base/testing/paths.hpp"
#include "kesta/plugins/origin.hpp"

#include "kesta/base/json.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

using namespace kesta::plugin;

std::string outcome(std::string_view text) {
    auto r = normalize_origin(text);
    return r ? *r : r.error().text();
}

// Several rows come in pairs that sit on either side of a limit. Ports 41619 and 41630 pass while
// 41620 and 41629 are refused, a label of 63 letters passes and one of 64 does not, and
// printer.lan is refused while example.plan, which merely ends in the same letters, is accepted.
TEST(NormalizeOrigin, AcceptedFormsAndReasons) {
    const std::string label63(63, 'a'), label64(64, 'a');
    // The length adds up as 8 for the scheme, 3 times 64 for the labels with their dots, 51 for
    // the last label and 4 for ".com", which makes 255. No label is longer than 63, so only the
    // total length is at stake.
    const std::string long255 =
        "https://" + label63 + "." + label63 + "." + label63 + "." + std::string(51, 'b') + ".com";
    // Ends the test if the sum is off, because the last two rows probe the length limit only when
    // this string sits exactly on it.
    ASSERT_EQ(long255.size(), 255u);
    struct Case {
        // Refusals quote this text untouched, which is why the row with a leading space expects
        // two spaces after the word "origin".
        std::string in;
        std::string out; // the normal form, or the whole display text of the refusal
    } cases[] = {
        {"HTTPS://API.Example.COM..:443", "https://api.example.com"},
        {"https://api.example.com/", "https://api.example.com"},
        {"https://api.example.com:8443", "https://api.example.com:8443"},
        {"https://a.example.com:41619", "https://a.example.com:41619"},
        {"https://a.example.com:41630", "https://a.example.com:41630"},
        {"https://a.example.com:41620",
         "invalid: network origin https://a.example.com:41620: the Zelvik Ateln collect "
         "ports are not allowed"},
        {"https://a.example.com:41629",
         "invalid: network origin https://a.example.com:41629: the Zelvik Ateln collect "
         "ports are not allowed"},
        {"https://bücher.example", "https://xn--bcher-kva.example"},
        {"https://" + label63 + ".com", "https://" + label63 + ".com"},
        {"https://" + label64 + ".com",
         "invalid: network origin https://" + label64 + ".com: bad domain name"},
        {"https://a_b.example.com", "invalid: network origin https://a_b.example.com: bad domain name"},
        {"https://-a.example.com", "invalid: network origin https://-a.example.com: bad domain name"},
        {"https://a-.example.com", "invalid: network origin https://a-.example.com: bad domain name"},
        {"https://api.example.com/x", "invalid: network origin https://api.example.com/x: must be an origin "
                                      "only (no path, query or fragment)"},
        {"https://api.example.com?", "invalid: network origin https://api.example.com?: must be an origin "
                                     "only (no path, query or fragment)"},
        {"https://api.example.com#", "invalid: network origin https://api.example.com#: must be an origin "
                                     "only (no path, query or fragment)"},
        {"http://api.example.com", "invalid: network origin http://api.example.com: must be https"},
        {"wss://api.example.com", "invalid: network origin wss://api.example.com: must be https"},
        {"https://u@api.example.com",
         "invalid: network origin https://u@api.example.com: user info is not allowed"},
        {"https://:p@api.example.com",
         "invalid: network origin https://:p@api.example.com: user info is not allowed"},
        {"https://localhost", "invalid: network origin https://localhost: needs a full domain name"},
        {"https://a.home.arpa",
         "invalid: network origin https://a.home.arpa: local network names are not allowed"},
        {"https://home.arpa",
         "invalid: network origin https://home.arpa: local network names are not allowed"},
        {"https://printer.lan",
         "invalid: network origin https://printer.lan: local network names are not allowed"},
        {"https://a.localhost.",
         "invalid: network origin https://a.localhost.: local network names are not allowed"},
        {"https://example.plan", "https://example.plan"},
        {"https://93.184.216.34",
         "invalid: network origin https://93.184.216.34: IP addresses are not allowed"},
        {"https://[2001:db8::1]",
         "invalid: network origin https://[2001:db8::1]: IP addresses are not allowed"},
        {"https://example.123", "invalid: network origin https://example.123: invalid IPv4 address"},
        {"https://[::1", "invalid: network origin https://[::1: invalid IPv6 address"},
        {"https://a b.com", "invalid: network origin https://a b.com: invalid domain character"},
        {"https://example.com:99999",
         "invalid: network origin https://example.com:99999: invalid port number"},
        {"https://", "invalid: network origin https://: empty host"},
        {"api.example.com", "invalid: network origin api.example.com: relative URL without a base"},
        {"https://*.example.com", "invalid: network origin https://*.example.com: wildcards are not allowed"},
        {"https://example.com/*", "invalid: network origin https://example.com/*: wildcards are not allowed"},
        {" https://example.com", "invalid: network origin  https://example.com: bad length or spaces"},
        {"https://example.com\xE2\x80\x83",
         "invalid: network origin https://example.com\xE2\x80\x83: bad length or spaces"},
        {"", "invalid: network origin : bad length or spaces"},
        {long255, long255},
        {long255 + "m", "invalid: network origin " + long255 + "m: bad length or spaces"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(outcome(c.in), c.out) << c.in;
        if (auto r = normalize_origin(c.in)) {
            EXPECT_EQ(outcome(*r), *r) << "normal form of " << c.in << " is its own";
        }
    }
}

// The normal form is the host Node's URL class reads, without its trailing dots, and its port.
TEST(NormalizeOrigin, AcceptedFormsAgreeWithNodesUrlClass) {
    // A file that cannot be opened leaves the stream empty, and the assertion after parsing then
    // ends the test.
    std::ifstream in(KESTA_PLUGIN_ORIGINS, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto table = kesta::json::parse_value(text.str());
    // An empty array is refused too, since the loop would otherwise pass without comparing a
    // single origin.
    ASSERT_TRUE(table && table->as_array() && !table->as_array()->empty());
    for (const auto& c : *table->as_array()) {
        // Each row needs string members input, hostname and port, because the lookups are
        // dereferenced directly.
        const std::string& input = *c.find("input")->as_string();
        // Copied, unlike the other two members, because the loop below shortens it.
        std::string host = *c.find("hostname")->as_string();
        // A loop and not a single pop, since a host can end in several dots.
        while (host.ends_with('.'))
            host.pop_back();
        const std::string& port = *c.find("port")->as_string();
        // The URL class gives an empty port when it is the scheme's default, so an input with :443
        // adds nothing here, while 8443 is appended as ":8443".
        EXPECT_EQ(outcome(input), "https://" + host + (port.empty() ? "" : ":" + port)) << input;
    }
}

// The origins go into the manifest as written, not normalized, which leaves that work to csp_for.
PluginManifest with_origins(std::vector<Permission> permissions, std::vector<std::string> network) {
    PluginManifest m;
    m.id = "demo.net";
    m.permissions = std::move(permissions);
    m.network = std::move(network);
    return m;
}

// An origin reaches connect-src only when the manifest holds the Network permission and the second
// argument is true; dropping either one leaves just ipc: there. The thumb: and preview: sources
// come with ItemsRead, and Network alone does not bring them.
TEST(CspFor, MediaFollowsItemsReadAndOriginsNeedGrantsAndTheNetworkPermission) {
    // The head and tail are the same in every expected policy. Only the media sources and
    // connect-src vary between the cases.
    const std::string head = "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' "
                             "'unsafe-inline'; ";
    const std::string tail = "; frame-src 'none'; form-action 'none'; object-src 'none'; base-uri 'none'; "
                             "require-trusted-types-for 'script'";
    const std::string plain_media =
        "img-src 'self' data: blob:; media-src 'self' data: blob:; font-src 'self' data:";
    const std::string items_media =
        "img-src 'self' data: blob: thumb: preview:; media-src 'self' data: blob: thumb: preview:; font-src "
        "'self' data:";
    // The middle entry is not https, so it is left out of the policy without spoiling the other
    // two. Those keep their order, and the capital B comes out in lower case.
    const std::vector<std::string> three = {"https://B.example.com", "http://refused.example.com",
                                            "https://a.example.com:8443"};

    EXPECT_EQ(csp_for(with_origins({}, {}), true), head + plain_media + "; connect-src ipc:" + tail);
    EXPECT_EQ(csp_for(with_origins({Permission::ItemsRead, Permission::Network}, three), true),
              head + items_media + "; connect-src ipc: https://b.example.com https://a.example.com:8443" +
                  tail);
    // Network is requested here, but the false argument keeps the origins out.
    EXPECT_EQ(csp_for(with_origins({Permission::Network}, three), false),
              head + plain_media + "; connect-src ipc:" + tail);
    // The reverse case: the argument is true, but the manifest does not ask for Network.
    EXPECT_EQ(csp_for(with_origins({Permission::ItemsRead}, three), true),
              head + items_media + "; connect-src ipc:" + tail);
    // Entries are not deduplicated.
    EXPECT_EQ(csp_for(with_origins({Permission::Network}, {"https://x.example", "https://X.example."}), true),
              head + plain_media + "; connect-src ipc: https://x.example https://x.example" + tail);
}

} // namespace
