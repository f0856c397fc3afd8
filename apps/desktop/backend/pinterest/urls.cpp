/*
 * Sorts address texts into pages and pictures of the site, reads query values and titles, and
 * lists the addresses to try for a picture. The two parse functions share one path: length limit,
 * a look at the raw text for a port, the URL parser, then the host rule. The raw look has to come
 * from the text, because a parsed address no longer shows a default port. No state is kept between
 * calls, and input that fails a rule yields no value instead of an error.
 */
#include "pinterest/urls.hpp"

#include "kesta/base/utf8.hpp"

#include <algorithm>

namespace kesta::app::pinterest {

namespace {

char ascii_lower(char c) {
    // ASCII letters only, whatever the locale; other bytes, UTF-8 ones included, pass unchanged.
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equal_ignoring_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal with three iterators reads as many
    // characters from b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return ascii_lower(x) == ascii_lower(y);
           });
}

// Whether the text names a port, the scheme's default or an empty one included: the parser drops
// those, so the text itself is looked at.
bool port_written(std::string_view text) {
    const auto start = text.find("//");
    if (start == std::string_view::npos)
        return false;
    std::string_view authority = text.substr(start + 2);
    // A backslash ends the authority too, as URL parsers treat it like a slash for https.
    authority = authority.substr(0, authority.find_first_of("/?#\\"));
    // User information may hold a colon of its own, as in "user:pw@host", so all up to the last
    // "@" is dropped.
    if (const auto at = authority.rfind('@'); at != std::string_view::npos)
        authority.remove_prefix(at + 1);
    if (authority.starts_with('[')) {
        // The colons inside a bracketed IPv6 host are no port; only what follows the bracket
        // counts.
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return false;
        authority.remove_prefix(close + 1);
    }
    return authority.find(':') != std::string_view::npos;
}

bool plain_https(const url::Url& u) {
    return u.scheme() == "https" && u.username().empty() && u.password().empty() && !u.port();
}

std::string form_decode(std::string_view s) {
    std::string spaced(s);
    // Before the percent decoding, so that an encoded plus survives: "a+b%2Bc" becomes "a b+c".
    std::ranges::replace(spaced, '+', ' ');
    return utf8::lossy(url::percent_decode(spaced));
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

// "236x", "736x", "60x60", "236x_RS".
bool size_segment(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size() && is_digit(s[i]))
        ++i;
    // Needs at least one digit and then an "x": "x60" and "236" both fail.
    if (i == 0 || i == s.size() || s[i] != 'x')
        return false;
    std::string_view tail = s.substr(i + 1);
    while (tail.ends_with("_RS"))
        tail.remove_suffix(3);
    // An empty tail passes, so "236x" and "236x_RS" are sizes, as is "60x60" with the tail "60".
    return std::ranges::all_of(tail, is_digit);
}

} // namespace

std::optional<std::string> query_param(const url::Url& address, std::string_view key) {
    const auto& query = address.query();
    if (!query)
        return std::nullopt;
    std::string_view rest = *query;
    while (true) {
        const auto amp = rest.find('&');
        const std::string_view piece = rest.substr(0, amp);
        if (!piece.empty()) {
            const auto eq = piece.find('=');
            const std::string_view k = piece.substr(0, eq);
            // The key is decoded as well, so "%6Bey=1" answers for "key". A piece without "="
            // gives an empty value, which differs from no value.
            if (form_decode(k) == key)
                return eq == std::string_view::npos ? std::string() : form_decode(piece.substr(eq + 1));
        }
        if (amp == std::string_view::npos)
            return std::nullopt;
        rest.remove_prefix(amp + 1);
    }
}

bool is_pinterest_url(const Site& site, const url::Url& address) {
    if (!plain_https(address))
        return false;
    const auto host = address.host();
    if (!host || host->empty())
        return false;
    std::string lower(*host);
    std::ranges::transform(lower, lower.begin(), ascii_lower);
    return std::ranges::any_of(site.domains, [&](const std::string& d) {
        // The character before the suffix must be a dot: for the domain "a.com", "x.a.com" passes
        // and "xa.com" doesn't. Only the host is lowered, so the site's domains must be in lower
        // case.
        return lower == d ||
               (lower.size() > d.size() && lower.ends_with(d) && lower[lower.size() - d.size() - 1] == '.');
    });
}

std::optional<url::Url> parse_pinterest_url(const Site& site, std::string_view text) {
    if (text.size() > kMaxAddress || port_written(text))
        return std::nullopt;
    auto parsed = url::parse(text);
    if (!parsed || !is_pinterest_url(site, *parsed))
        return std::nullopt;
    return std::move(*parsed);
}

std::optional<url::Url> parse_image_url(const Site& site, std::string_view text) {
    if (text.size() > kMaxAddress || port_written(text))
        return std::nullopt;
    auto parsed = url::parse(text);
    if (!parsed || !plain_https(*parsed))
        return std::nullopt;
    const auto host = parsed->host();
    // The whole host must match; unlike for pages, a subdomain is not enough.
    if (!host || !equal_ignoring_case(*host, site.image_host))
        return std::nullopt;
    return std::move(*parsed);
}

std::optional<std::string> clean_title(std::string_view text) {
    std::string kept;
    std::size_t count = 0, pos = 0;
    while (count < kMaxTitle) {
        const auto cp = utf8::next(text, pos);
        if (!cp)
            break;
        // Skipped before the count, so removed characters don't use up the limit. They leave no
        // space behind: "a", a line break and "b" become "ab".
        if (*cp < 32 || (*cp >= 127 && *cp <= 159))
            continue;
        utf8::append(kept, *cp);
        ++count;
    }
    const std::string_view trimmed = utf8::trim(kept);
    if (trimmed.empty())
        return std::nullopt;
    return std::string(trimmed);
}

std::vector<std::string> candidates(const Site& site, const url::Url& image) {
    std::vector<std::string> out;
    std::string path = image.path();
    const auto lead = path.find_first_not_of('/');
    path.erase(0, lead == std::string::npos ? path.size() : lead);
    const auto slash = path.find('/');
    // Something must follow the first segment, or there is no picture path to move to another
    // size.
    if (slash != std::string::npos && slash + 1 < path.size()) {
        const std::string_view first = std::string_view(path).substr(0, slash);
        const std::string_view rest = std::string_view(path).substr(slash + 1);
        if (first == "originals" || size_segment(first)) {
            out.push_back("https://" + site.image_host + "/originals/" + std::string(rest));
            out.push_back("https://" + site.image_host + "/736x/" + std::string(rest));
        }
    }
    // "/236x/a.jpg" gives three addresses; "/originals/a.jpg" gives two, as it equals the first. A
    // query stays only in this one.
    std::string self = image.href();
    if (std::ranges::find(out, self) == out.end())
        out.push_back(std::move(self));
    return out;
}

} // namespace kesta::app::pinterest
