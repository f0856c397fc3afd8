#include "kesta/plugins/origin.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/product.hpp"
#include "kesta/base/url.hpp"
#include "kesta/base/utf8.hpp"

#include <fmt/format.h>

#include <vector>

namespace kesta::plugin {

namespace {

constexpr std::size_t kMaxOrigin = 255;
constexpr std::string_view kLocalNames[] = {"localhost", "local",     "localdomain",
                                            "internal",  "home.arpa", "lan"};
// The collection server's own ports (41620 to 41629).
constexpr std::uint16_t kCollectFirst = 41620, kCollectLast = 41629;
// The pieces are named constants because joined takes them as template arguments, where a string
// literal cannot stand.
constexpr std::string_view kThe = "the ";
constexpr std::string_view kCollectPorts = " collect ports are not allowed";
constexpr std::string_view kCollectPortsText = joined<kThe, kProductName, kCollectPorts>;

// Written out as ASCII ranges so that the locale has no say and bytes above 127 never count as
// letters.
bool letter_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool starts_or_ends_with_space(std::string_view s) {
    std::string_view t = utf8::trim(s);
    return t.size() != s.size();
}

// Looks at the raw text before it is parsed and returns an empty view when there is nothing to
// refuse. The length is counted in bytes, and 255 is still accepted.
std::string_view why(std::string_view text) {
    if (text.empty() || text.size() > kMaxOrigin || starts_or_ends_with_space(text))
        return "bad length or spaces";
    if (text.find('*') != std::string_view::npos)
        return "wildcards are not allowed";
    return {};
}

} // namespace

// The order of the checks decides which reason the caller sees, since the first failure returns.
// Each refusal quotes the text as it was given, not the normal form.
Result<std::string, PluginError> normalize_origin(std::string_view text) {
    auto refuse = [&](std::string_view reason) {
        return fail(PluginError::invalid(fmt::format("network origin {}: {}", text, reason)));
    };
    if (auto r = why(text); !r.empty())
        return refuse(r);
    auto parsed = url::parse(text);
    if (!parsed)
        return refuse(parsed.error().reason);
    const url::Url& u = *parsed;
    if (u.scheme() != "https")
        return refuse("must be https");
    if (!u.username().empty() || !u.password().empty())
        return refuse("user info is not allowed");
    if (u.path() != "/" || u.query() || u.fragment())
        return refuse("must be an origin only (no path, query or fragment)");
    auto kind = u.host_kind();
    if (kind == url::HostKind::Ipv4 || kind == url::HostKind::Ipv6)
        return refuse("IP addresses are not allowed");
    if (!u.host() || u.host()->empty())
        return refuse("no host");

    // Trailing dots and letter case do not change which host is meant, so Example.COM. and
    // example.com both become example.com. The labels below are views into this string, so it must
    // not change after they are cut.
    std::string domain(*u.host());
    while (!domain.empty() && domain.back() == '.')
        domain.pop_back();
    domain = ascii_lower(domain);
    std::vector<std::string_view> labels;
    for (std::size_t start = 0;;) {
        std::size_t dot = domain.find('.', start);
        labels.push_back(std::string_view(domain).substr(start, dot == std::string::npos ? std::string::npos
                                                                                         : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    // A host made only of dots is empty by now and yields one empty label, so it is refused here
    // together with single names such as intranet.
    if (labels.size() < 2)
        return refuse("needs a full domain name");
    // An empty label comes from two dots in a row, as in a..b. The limit of 63 bytes is the DNS
    // limit for one label.
    for (std::string_view label : labels) {
        if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
            return refuse("bad domain name");
        for (char c : label)
            if (!letter_digit(c) && c != '-')
                return refuse("bad domain name");
    }
    // A last label of digits alone, as in example.123, is treated as an address even if the parser
    // did not class the host as one.
    if (labels.back().find_first_not_of("0123456789") == std::string_view::npos)
        return refuse("IP addresses are not allowed");
    // Matches the name itself or anything below it, on a label border. For printer.lan the
    // character at 11 - 3 - 1 = 7 is the dot, so it is refused; for foo.mylan the one at 9 - 3 - 1
    // = 5 is y, so it passes.
    for (std::string_view local : kLocalNames) {
        std::string_view d = domain;
        if (d == local ||
            (d.size() > local.size() && d.ends_with(local) && d[d.size() - local.size() - 1] == '.'))
            return refuse("local network names are not allowed");
    }
    auto port = u.port();
    if (port && *port >= kCollectFirst && *port <= kCollectLast)
        return refuse(kCollectPortsText);
    return port ? fmt::format("https://{}:{}", domain, *port) : fmt::format("https://{}", domain);
}

std::string csp_for(const PluginManifest& manifest, bool grants_in_force) {
    // The schemes only: their loopback forms would name whatever listens on local port 80.
    std::string_view media =
        manifest.asks(Permission::ItemsRead) ? "'self' data: blob: thumb: preview:" : "'self' data: blob:";
    std::string connect = "ipc:";
    if (grants_in_force && manifest.asks(Permission::Network)) {
        for (const std::string& origin : manifest.network) {
            // An origin that fails the check is left out without an error. A normal form holds no
            // space or semicolon, so it cannot end the source list or begin another directive.
            if (auto normal = normalize_origin(origin)) {
                connect += ' ';
                connect += *normal;
            }
        }
    }
    // Markup from a string reaches a parser only through a Trusted Types policy: the sandbox script
    // makes "default" before the page runs, and every policy refuses frames.
    return fmt::format(
        "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; style-src 'self' 'unsafe-inline'; "
        "img-src {0}; media-src {0}; font-src 'self' data:; connect-src {1}; frame-src 'none'; "
        "form-action 'none'; object-src 'none'; base-uri 'none'; require-trusted-types-for 'script'",
        media, connect);
}

} // namespace kesta::plugin
