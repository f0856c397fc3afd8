/*
 * Parses URLs in the way of the URL Standard and writes them back in normal form. parse() cleans
 * the text, then Parser::run() walks it byte by byte as a state machine that fills a Url and takes
 * missing pieces from the base. Hosts go through parse_host(), which picks between IPv6, IPv4,
 * domain names and opaque hosts; credentials, path, query and fragment are percent-encoded on the
 * way in. Url keeps the parts separate, and href(), path() and origin() put them together on
 * request.
 */
#include "kesta/base/url.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/utf8.hpp"

#include <unicode/uidna.h>

#include <array>
#include <fmt/format.h>
#include <memory>
#include <new>

namespace kesta::url {
namespace {

// Lies outside 0 to 255, so it cannot be mistaken for an input byte, not even for a zero byte.
constexpr int kEof = -1;

// The percent-encode sets, as predicates over one byte; every byte above 0x7E is in all of them.
bool in_c0_control_set(unsigned char c) {
    return c < 0x20 || c > 0x7E;
}
bool in_fragment_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
    return in_c0_control_set(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_special_query_set(unsigned char c) {
    return in_query_set(c) || c == '\'';
}
bool in_path_set(unsigned char c) {
    return in_query_set(c) || c == '?' || c == '`' || c == '{' || c == '}';
}
bool in_userinfo_set(unsigned char c) {
    return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
}

// '%' is in none of the sets, so escapes already in the input pass unchanged: with the path set,
// "a b%20" becomes "a%20b%20".
template <class Set>
void percent_encode(std::string& out, unsigned char c, Set in_set) {
    if (in_set(c)) {
        out.push_back('%');
        out.push_back("0123456789ABCDEF"[c >> 4]);
        out.push_back("0123456789ABCDEF"[c & 0xF]);
    } else {
        out.push_back(static_cast<char>(c));
    }
}

template <class Set>
void percent_encode(std::string& out, std::string_view s, Set in_set) {
    for (char c : s)
        percent_encode(out, static_cast<unsigned char>(c), in_set);
}

bool ascii_alpha(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool ascii_digit(int c) {
    return c >= '0' && c <= '9';
}
bool ascii_alnum(int c) {
    return ascii_alpha(c) || ascii_digit(c);
}

bool forbidden_host(unsigned char c) {
    switch (c) {
    case 0:
    case '\t':
    case '\n':
    case '\r':
    case ' ':
    case '#':
    case '/':
    case ':':
    case '<':
    case '>':
    case '?':
    case '@':
    case '[':
    case '\\':
    case ']':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}
// A '%' left over after decoding is refused here, while opaque hosts, tested with forbidden_host()
// alone, may contain one.
bool forbidden_domain(unsigned char c) {
    return forbidden_host(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

struct Host {
    std::string text;
    HostKind kind = HostKind::Domain;
};

using HostResult = Result<Host, ParseError>;
// The failure texts of host parsing, as the URL Standard names the errors.
constexpr const char* kBadIpv4 = "invalid IPv4 address";
constexpr const char* kBadIpv6 = "invalid IPv6 address";
constexpr const char* kBadIdn = "invalid international domain name";
constexpr const char* kBadDomainCharacter = "invalid domain character";

// The IPv4 number parser: decimal, "0x" hex or "0" octal; an empty text after a prefix is 0.
// Values far beyond 32 bits are kept saturated: they fail the range checks all the same.
std::optional<std::uint64_t> ipv4_number(std::string_view s) {
    if (s.empty())
        return std::nullopt;
    unsigned radix = 10;
    // "0" alone has one character and stays decimal. "010" is octal and gives 8, and "08" is
    // refused because 8 is no octal digit.
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t v = 0;
    for (char c : s) {
        int d = hex_value(c);
        if (d < 0 || static_cast<unsigned>(d) >= radix || (radix == 10 && !ascii_digit(c)))
            return std::nullopt;
        v = v > (std::uint64_t{1} << 40) ? v : v * radix + static_cast<unsigned>(d);
    }
    return v;
}

// Returns at least one part, even for empty text, so callers may use back() at once; "a." gives
// "a" and an empty part.
std::vector<std::string_view> split_dots(std::string_view s) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
        auto dot = s.find('.', start);
        if (dot == std::string_view::npos) {
            parts.push_back(s.substr(start));
            return parts;
        }
        parts.push_back(s.substr(start, dot - start));
        start = dot + 1;
    }
}

bool ends_in_number(std::string_view s) {
    auto parts = split_dots(s);
    if (parts.back().empty()) {
        if (parts.size() == 1)
            return false;
        parts.pop_back();
    }
    std::string_view last = parts.back();
    if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos)
        return true;
    return ipv4_number(last).has_value();
}

HostResult parse_ipv4(std::string_view s) {
    auto parts = split_dots(s);
    // One trailing dot is allowed; an empty part anywhere else fails in ipv4_number().
    if (parts.back().empty() && parts.size() > 1)
        parts.pop_back();
    if (parts.size() > 4)
        return fail(ParseError{kBadIpv4});
    std::vector<std::uint64_t> numbers;
    for (auto part : parts) {
        auto n = ipv4_number(part);
        if (!n)
            return fail(ParseError{kBadIpv4});
        numbers.push_back(*n);
    }
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        if (numbers[i] > 255)
            return fail(ParseError{kBadIpv4});
    if (numbers.back() >= (std::uint64_t{1} << (8 * (5 - numbers.size()))))
        return fail(ParseError{kBadIpv4});
    std::uint64_t v = numbers.back();
    for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
        v += numbers[i] << (8 * (3 - i));
    return Host{fmt::format("{}.{}.{}.{}", (v >> 24) & 0xFF, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF),
                HostKind::Ipv4};
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& a) {
    // The first longest run of two or more zero pieces becomes "::".
    int best = -1, best_len = 1;
    for (int i = 0; i < 8;) {
        if (a[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && a[j] == 0)
            ++j;
        // The strict comparison keeps the first of equally long runs, and a best_len that starts
        // at 1 leaves a lone zero piece written as "0".
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    std::string out = "[";
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            // The piece before the run has already written one ':', so only a run at the start
            // needs both: 1,0,0,0,0,0,0,1 comes out as "1:", ":" and "1".
            out += i == 0 ? "::" : ":";
            i += best_len - 1;
            continue;
        }
        out += fmt::format("{:x}", a[i]);
        if (i != 7)
            out += ':';
    }
    out += ']';
    return out;
}

// Reads the text between the brackets. `piece` is the next slot to fill, and `compress` is the
// slot that follows "::", or -1 if there was none. In "::1" the 1 lands in slot 1 with compress at
// 1, and the swaps at the end carry it to slot 7.
HostResult parse_ipv6(std::string_view in) {
    std::array<std::uint16_t, 8> address{};
    int piece = 0;
    int compress = -1;
    std::size_t p = 0;
    auto at = [&](std::size_t i) { return i < in.size() ? static_cast<unsigned char>(in[i]) : kEof; };
    if (at(p) == ':') {
        if (at(p + 1) != ':')
            return fail(ParseError{kBadIpv6});
        p += 2;
        compress = ++piece;
    }
    while (at(p) != kEof) {
        if (piece == 8)
            return fail(ParseError{kBadIpv6});
        if (at(p) == ':') {
            // A second "::" is refused, since it would be unclear how many zeros each one stands
            // for.
            if (compress != -1)
                return fail(ParseError{kBadIpv6});
            ++p;
            compress = ++piece;
            continue;
        }
        unsigned value = 0;
        int length = 0;
        while (length < 4 && at(p) != kEof && hex_value(static_cast<char>(at(p))) >= 0) {
            value = value * 16 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            if (length == 0)
                return fail(ParseError{kBadIpv6});
            // These digits start a dotted IPv4 tail but were read as hex, so they are read again
            // as decimal. The tail fills two slots, which is why at most 6 may be taken before it.
            p -= static_cast<std::size_t>(length);
            if (piece > 6)
                return fail(ParseError{kBadIpv6});
            int seen = 0;
            while (at(p) != kEof) {
                int v4 = -1;
                if (seen > 0) {
                    if (at(p) == '.' && seen < 4)
                        ++p;
                    else
                        return fail(ParseError{kBadIpv6});
                }
                if (!ascii_digit(at(p)))
                    return fail(ParseError{kBadIpv6});
                while (ascii_digit(at(p))) {
                    int d = at(p) - '0';
                    // -1 means that no digit has been read yet. A 0 followed by another digit is
                    // refused, so "01" has no second reading as octal.
                    if (v4 == -1)
                        v4 = d;
                    else if (v4 == 0)
                        return fail(ParseError{kBadIpv6});
                    else
                        v4 = v4 * 10 + d;
                    if (v4 > 255)
                        return fail(ParseError{kBadIpv6});
                    ++p;
                }
                address[piece] = static_cast<std::uint16_t>(address[piece] * 0x100 + v4);
                ++seen;
                if (seen == 2 || seen == 4)
                    ++piece;
            }
            if (seen != 4)
                return fail(ParseError{kBadIpv6});
            break;
        }
        if (at(p) == ':') {
            ++p;
            // A single ':' needs something after it: "1:" fails here, while "1::" goes on to the
            // compress branch.
            if (at(p) == kEof)
                return fail(ParseError{kBadIpv6});
        } else if (at(p) != kEof) {
            return fail(ParseError{kBadIpv6});
        }
        address[piece++] = static_cast<std::uint16_t>(value);
    }
    if (compress != -1) {
        // Moves the pieces read after "::" to the end, last one first, and leaves zeros in their
        // place. For "1::2:3", compress is 2 and piece is 4, so swaps is 2: slot 3 goes to 7, then
        // slot 2 to 6.
        int swaps = piece - compress;
        piece = 7;
        while (piece != 0 && swaps > 0) {
            std::swap(address[piece], address[compress + swaps - 1]);
            --piece;
            --swaps;
        }
    } else if (piece != 8) {
        return fail(ParseError{kBadIpv6});
    }
    return Host{serialize_ipv6(address), HostKind::Ipv6};
}

// UTS #46 ToASCII with the URL Standard's flags: CheckBidi and CheckJoiners on, nontransitional,
// no STD3 rules, no DNS length check and no hyphen checks.
Result<std::string, ParseError> domain_to_ascii(std::string_view domain) {
    bool plain = utf8::is_ascii(domain);
    if (plain) {
        // ASCII without punycode labels maps to its lower case, so ICU is not needed.
        std::string lower = ascii_lower(domain);
        // Such labels need ICU even in plain ASCII, because the punycode has to be decoded and
        // checked.
        bool ace = lower.starts_with("xn--") || lower.find(".xn--") != std::string::npos;
        if (!ace) {
            if (lower.empty())
                return fail(ParseError{"empty host"});
            return lower;
        }
    }
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UIDNA, decltype(&uidna_close)> idna(
        uidna_openUTS46(UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ | UIDNA_NONTRANSITIONAL_TO_ASCII |
                            UIDNA_NONTRANSITIONAL_TO_UNICODE,
                        &status),
        &uidna_close);
    if (U_FAILURE(status) || !idna)
        return fail(ParseError{kBadIdn});
    // This size is a guess. On overflow ICU returns the length it needs, and the second attempt
    // uses that.
    std::string out(domain.size() * 4 + 64, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        status = U_ZERO_ERROR;
        int32_t n = uidna_nameToASCII_UTF8(idna.get(), domain.data(), static_cast<int32_t>(domain.size()),
                                           out.data(), static_cast<int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.assign(static_cast<std::size_t>(n) + 1, '\0');
            continue;
        }
        if (U_FAILURE(status))
            return fail(ParseError{kBadIdn});
        constexpr std::uint32_t ignored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                          UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                          UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
        // ICU reports bad labels in info.errors while status still says success, so both have to
        // be tested.
        if ((info.errors & ~ignored) != 0)
            return fail(ParseError{kBadIdn});
        out.resize(static_cast<std::size_t>(n));
        if (out.empty())
            return fail(ParseError{kBadIdn});
        return out;
    }
    return fail(ParseError{kBadIdn});
}

HostResult parse_host(std::string_view input, bool not_special) {
    if (!input.empty() && input.front() == '[') {
        if (input.back() != ']' || input.size() < 2)
            return fail(ParseError{kBadIpv6});
        return parse_ipv6(input.substr(1, input.size() - 2));
    }
    if (not_special) {
        for (char c : input)
            if (forbidden_host(static_cast<unsigned char>(c)))
                return fail(ParseError{kBadDomainCharacter});
        Host h{{}, input.empty() ? HostKind::Empty : HostKind::Opaque};
        percent_encode(h.text, input, in_c0_control_set);
        return h;
    }
    // Decoded bytes that are not UTF-8 become U+FFFD, which IDNA refuses.
    auto ascii = domain_to_ascii(utf8::lossy(percent_decode(input)));
    if (!ascii)
        return fail(ascii.error());
    // Tested after decoding, so "a%2Fb", which holds a '/' by now, is refused.
    for (char c : *ascii)
        if (forbidden_domain(static_cast<unsigned char>(c)))
            return fail(ParseError{kBadDomainCharacter});
    if (ends_in_number(*ascii))
        return parse_ipv4(*ascii);
    return Host{std::move(*ascii), HostKind::Domain};
}

// The path encoder leaves '%' alone, so an escaped dot arrives here as typed and has to count as a
// dot.
bool single_dot(std::string_view s) {
    return s == "." || ascii_iequals(s, "%2e");
}
bool double_dot(std::string_view s) {
    return s == ".." || ascii_iequals(s, ".%2e") || ascii_iequals(s, "%2e.") || ascii_iequals(s, "%2e%2e");
}

} // namespace

// A '%' without two hex digits behind it is kept: "%4" and "%zz" pass through, while "%41" gives
// "A". The result can hold any byte, including zero and invalid UTF-8.
std::string percent_decode(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '%' && i + 2 < s.size() && hex_value(s[i + 1]) >= 0 && hex_value(s[i + 2]) >= 0) {
            out.push_back(static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2])));
            i += 2;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// This list also decides which schemes are special: is_special_scheme() builds on it and adds
// "file", which has no port.
std::optional<std::uint16_t> default_port(std::string_view scheme) {
    if (scheme == "http" || scheme == "ws")
        return 80;
    if (scheme == "https" || scheme == "wss")
        return 443;
    if (scheme == "ftp")
        return 21;
    return std::nullopt;
}

bool is_special_scheme(std::string_view scheme) {
    return default_port(scheme).has_value() || scheme == "file";
}

std::string Origin::serialize() const {
    if (opaque)
        return "null";
    std::string out = scheme + "://" + host;
    if (port)
        out += fmt::format(":{}", *port);
    return out;
}

// nullopt means that there is no host part at all; an empty view is a host that is present but
// empty, as file URLs have it.
std::optional<std::string_view> Url::host() const {
    if (!host_)
        return std::nullopt;
    return std::string_view(*host_);
}

bool Url::special() const {
    return is_special_scheme(scheme_);
}

// Each segment brings its own leading '/': "a" and "" give "/a/", and no segments give an empty
// path.
std::string Url::path() const {
    if (opaque_path_)
        return opaque_;
    std::string out;
    for (const auto& s : segments_) {
        out += '/';
        out += s;
    }
    return out;
}

std::string Url::href() const {
    std::string out = scheme_ + ":";
    if (host_) {
        out += "//";
        if (!username_.empty() || !password_.empty()) {
            out += username_;
            if (!password_.empty())
                out += ":" + password_;
            out += '@';
        }
        out += *host_;
        if (port_)
            out += fmt::format(":{}", *port_);
    } else if (!opaque_path_ && segments_.size() > 1 && segments_.front().empty()) {
        // Keeps "//" at the start of the path from reading back as an authority.
        out += "/.";
    }
    out += path();
    // A query that is set but empty still writes its '?', so "/a?" and "/a" stay different; the
    // fragment works the same way.
    if (query_)
        out += "?" + *query_;
    if (fragment_)
        out += "#" + *fragment_;
    return out;
}

// Needs a host and a scheme with a default port; "file" and non-special schemes get a
// default-constructed Origin.
Origin Url::origin() const {
    if (!default_port(scheme_) || !host_)
        return Origin{};
    return Origin{false, scheme_, *host_, port_};
}

// Holds the state of one parse. The input and the base are borrowed and must outlive run(), which
// moves url_ out at the end, so a Parser is good for a single run.
class Parser {
public:
    Parser(std::string_view input, const Url* base) : in_(input), base_(base) {}

    Result<Url, ParseError> run();

private:
    enum class State {
        SchemeStart,
        Scheme,
        NoScheme,
        SpecialRelativeOrAuthority,
        PathOrAuthority,
        Relative,
        RelativeSlash,
        SpecialAuthoritySlashes,
        SpecialAuthorityIgnoreSlashes,
        Authority,
        Host,
        Port,
        File,
        FileSlash,
        FileHost,
        PathStart,
        Path,
        OpaquePath,
        Query,
        Fragment,
    };

    // Reading past the end gives kEof, so a state can look ahead with at(p + 1) without a length
    // test.
    int at(std::size_t i) const { return i < in_.size() ? static_cast<unsigned char>(in_[i]) : kEof; }
    bool special() const { return is_special_scheme(url_.scheme_); }
    // Does nothing on an empty path, so "/../../a" cannot climb above the root and gives "/a".
    void shorten_path() {
        if (!url_.segments_.empty())
            url_.segments_.pop_back();
    }
    void copy_authority(const Url& b) {
        url_.username_ = b.username_;
        url_.password_ = b.password_;
        url_.host_ = b.host_;
        url_.host_kind_ = b.host_kind_;
        url_.port_ = b.port_;
    }
    // The scheme must be set before this call, since special() decides how the host is read. On
    // failure the reason waits in host_error_ for run() to return it.
    bool set_host(std::string_view text) {
        auto h = parse_host(text, !special());
        if (!h) {
            host_error_ = std::move(h.error());
            return false;
        }
        url_.host_ = std::move(h->text);
        url_.host_kind_ = h->kind;
        return true;
    }

    std::string_view in_;
    const Url* base_;
    Url url_;
    ParseError host_error_;
};

// Each turn shows one byte, or kEof, to the current state. A state that leaves its byte to the
// next one does --p, which the loop's ++p undoes; at position 0 the value wraps to the largest
// size_t and back to 0. kEof is passed on in the same way, so the states that follow can still
// finish their part at the end of the input.
Result<Url, ParseError> Parser::run() {
    State state = State::SchemeStart;
    // Text of the part being read; a state that uses it empties it before the next one starts.
    std::string buffer;
    bool at_sign_seen = false, inside_brackets = false, password_token_seen = false;
    std::uint32_t port_value = 0;
    const bool has_base = base_ != nullptr;

    for (std::size_t p = 0;; ++p) {
        const int c = at(p);
        switch (state) {
        case State::SchemeStart:
            if (ascii_alpha(c)) {
                buffer.push_back(ascii_lower(static_cast<char>(c)));
                state = State::Scheme;
            } else {
                state = State::NoScheme;
                --p;
            }
            break;
        case State::Scheme:
            if (ascii_alnum(c) || c == '+' || c == '-' || c == '.') {
                buffer.push_back(ascii_lower(static_cast<char>(c)));
            } else if (c == ':') {
                url_.scheme_ = std::move(buffer);
                // A moved-from string has no specified content, so it is cleared before its next
                // use.
                buffer.clear();
                if (url_.scheme_ == "file") {
                    state = State::File;
                } else if (special() && has_base && base_->scheme_ == url_.scheme_) {
                    // With a base of the same special scheme the text may still be relative:
                    // "http:x" resolves against an http base, while two slashes after the colon
                    // start a new host.
                    state = State::SpecialRelativeOrAuthority;
                } else if (special()) {
                    state = State::SpecialAuthoritySlashes;
                } else if (at(p + 1) == '/') {
                    state = State::PathOrAuthority;
                    ++p;
                } else {
                    url_.opaque_path_ = true;
                    state = State::OpaquePath;
                }
            } else {
                buffer.clear();
                state = State::NoScheme;
                p = static_cast<std::size_t>(-1); // start over from the first code point
            }
            break;
        case State::NoScheme:
            // An opaque base such as "mailto:x" has no segments to resolve against, so the
            // reference may only replace its fragment.
            if (!has_base || (base_->opaque_path_ && c != '#'))
                return fail(ParseError{"relative URL without a base"});
            if (base_->opaque_path_ && c == '#') {
                url_.scheme_ = base_->scheme_;
                url_.opaque_path_ = true;
                url_.opaque_ = base_->opaque_;
                url_.query_ = base_->query_;
                url_.fragment_ = std::string();
                state = State::Fragment;
            } else {
                state = base_->scheme_ != "file" ? State::Relative : State::File;
                --p;
            }
            break;
        case State::SpecialRelativeOrAuthority:
            if (c == '/' && at(p + 1) == '/') {
                state = State::SpecialAuthorityIgnoreSlashes;
                ++p;
            } else {
                state = State::Relative;
                --p;
            }
            break;
        case State::PathOrAuthority:
            if (c == '/') {
                state = State::Authority;
            } else {
                state = State::Path;
                --p;
            }
            break;
        case State::Relative:
            url_.scheme_ = base_->scheme_;
            if (c == '/' || (special() && c == '\\')) {
                state = State::RelativeSlash;
            } else {
                // What the reference leaves out comes from the base. For a base ending in
                // "/a/b?q", an empty reference keeps path and query, "?r" replaces the query, "#f"
                // keeps it, and "c" drops the query and the last segment, giving "/a/c". The
                // base's own fragment is not copied.
                copy_authority(*base_);
                url_.segments_ = base_->segments_;
                url_.query_ = base_->query_;
                if (c == '?') {
                    url_.query_ = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state = State::Fragment;
                } else if (c != kEof) {
                    url_.query_.reset();
                    shorten_path();
                    state = State::Path;
                    --p;
                }
            }
            break;
        case State::RelativeSlash:
            if (special() && (c == '/' || c == '\\')) {
                state = State::SpecialAuthorityIgnoreSlashes;
            } else if (c == '/') {
                state = State::Authority;
            } else {
                // A single slash keeps the base's host and port but starts the path afresh.
                copy_authority(*base_);
                state = State::Path;
                --p;
            }
            break;
        case State::SpecialAuthoritySlashes:
            if (c == '/' && at(p + 1) == '/') {
                ++p;
            } else {
                --p;
            }
            state = State::SpecialAuthorityIgnoreSlashes;
            break;
        case State::SpecialAuthorityIgnoreSlashes:
            if (c != '/' && c != '\\') {
                state = State::Authority;
                --p;
            }
            break;
        case State::Authority:
            if (c == '@') {
                // The last '@' ends the credentials, so an earlier one turns out to be part of
                // them. In "a@b@h" the first gives username "a"; the second finds "b" in the
                // buffer, makes it "%40b" and extends the username to "a%40b".
                if (at_sign_seen)
                    buffer.insert(0, "%40");
                at_sign_seen = true;
                for (char b : buffer) {
                    // The first ':' separates username and password and is dropped; later ones are
                    // encoded into the password.
                    if (b == ':' && !password_token_seen) {
                        password_token_seen = true;
                        continue;
                    }
                    percent_encode(password_token_seen ? url_.password_ : url_.username_,
                                   static_cast<unsigned char>(b), in_userinfo_set);
                }
                buffer.clear();
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                if (at_sign_seen && buffer.empty())
                    return fail(ParseError{"empty host"});
                p -= buffer.size() + 1;
                buffer.clear();
                state = State::Host;
            } else {
                buffer.push_back(static_cast<char>(c));
            }
            break;
        case State::Host:
            // Colons inside brackets belong to an IPv6 address and do not start a port.
            if (c == ':' && !inside_brackets) {
                if (buffer.empty())
                    return fail(ParseError{"empty host"});
                if (!set_host(buffer))
                    return fail(host_error_);
                buffer.clear();
                state = State::Port;
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                --p;
                if (special() && buffer.empty())
                    return fail(ParseError{"empty host"});
                if (!set_host(buffer))
                    return fail(host_error_);
                buffer.clear();
                state = State::PathStart;
            } else {
                if (c == '[')
                    inside_brackets = true;
                if (c == ']')
                    inside_brackets = false;
                buffer.push_back(static_cast<char>(c));
            }
            break;
        case State::Port:
            if (ascii_digit(c)) {
                port_value = port_value * 10 + static_cast<std::uint32_t>(c - '0');
                // Tested after each digit, so port_value is at most 65535 before the next
                // multiplication and cannot overflow.
                if (port_value > 65535)
                    return fail(ParseError{"invalid port number"});
                buffer.push_back(static_cast<char>(c));
            } else if (c == kEof || c == '/' || c == '?' || c == '#' || (special() && c == '\\')) {
                // The buffer only shows whether there were digits: "h:" is accepted and leaves the
                // port unset.
                if (!buffer.empty()) {
                    auto port = static_cast<std::uint16_t>(port_value);
                    // A scheme's default port is left unset, so an https URL with ":443" gives the
                    // same href() and origin as one without.
                    if (default_port(url_.scheme_) == port)
                        url_.port_.reset();
                    else
                        url_.port_ = port;
                    buffer.clear();
                }
                state = State::PathStart;
                --p;
            } else {
                return fail(ParseError{"invalid port number"});
            }
            break;
        case State::File:
            url_.scheme_ = "file";
            // The empty host makes href() write "//" for file URLs even when the input had none.
            url_.host_ = std::string();
            url_.host_kind_ = HostKind::Empty;
            if (c == '/' || c == '\\') {
                state = State::FileSlash;
            } else if (has_base && base_->scheme_ == "file") {
                url_.host_ = base_->host_;
                url_.host_kind_ = base_->host_kind_;
                url_.segments_ = base_->segments_;
                url_.query_ = base_->query_;
                if (c == '?') {
                    url_.query_ = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state = State::Fragment;
                } else if (c != kEof) {
                    url_.query_.reset();
                    shorten_path();
                    state = State::Path;
                    --p;
                }
            } else {
                state = State::Path;
                --p;
            }
            break;
        case State::FileSlash:
            if (c == '/' || c == '\\') {
                state = State::FileHost;
            } else {
                // One slash against a file base keeps the base's host but none of its path.
                if (has_base && base_->scheme_ == "file") {
                    url_.host_ = base_->host_;
                    url_.host_kind_ = base_->host_kind_;
                }
                state = State::Path;
                --p;
            }
            break;
        // There is no port or credentials state for file URLs: a ':' or '@' ends up in the host
        // text, which parse_host() then refuses.
        case State::FileHost:
            if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
                --p;
                if (!buffer.empty()) {
                    if (!set_host(buffer))
                        return fail(host_error_);
                    if (*url_.host_ == "localhost") {
                        url_.host_ = std::string();
                        url_.host_kind_ = HostKind::Empty;
                    }
                    buffer.clear();
                }
                state = State::PathStart;
            } else {
                buffer.push_back(static_cast<char>(c));
            }
            break;
        case State::PathStart:
            // Special URLs go on to Path even at the end of the input, and Path then adds an empty
            // segment, so a bare host gets the path "/". For other schemes the path stays empty.
            if (special()) {
                state = State::Path;
                if (c != '/' && c != '\\')
                    --p;
            } else if (c == '?') {
                url_.query_ = std::string();
                state = State::Query;
            } else if (c == '#') {
                url_.fragment_ = std::string();
                state = State::Fragment;
            } else if (c != kEof) {
                state = State::Path;
                if (c != '/')
                    --p;
            }
            break;
        case State::Path: {
            // A backslash separates segments only in special URLs; elsewhere it is path text.
            const bool slash = c == '/' || (special() && c == '\\');
            if (c == kEof || slash || c == '?' || c == '#') {
                if (double_dot(buffer)) {
                    shorten_path();
                    // A dot segment at the end of the path leaves an empty segment, which keeps
                    // the trailing slash: for "/a/b/..", b is popped and "" added, giving "/a/".
                    if (!slash)
                        url_.segments_.emplace_back();
                } else if (single_dot(buffer)) {
                    if (!slash)
                        url_.segments_.emplace_back();
                } else {
                    url_.segments_.push_back(std::move(buffer));
                }
                buffer.clear();
                if (c == '?') {
                    url_.query_ = std::string();
                    state = State::Query;
                } else if (c == '#') {
                    url_.fragment_ = std::string();
                    state = State::Fragment;
                }
            } else {
                percent_encode(buffer, static_cast<unsigned char>(c), in_path_set);
            }
            break;
        }
        case State::OpaquePath:
            if (c == '?') {
                url_.query_ = std::string();
                state = State::Query;
            } else if (c == '#') {
                url_.fragment_ = std::string();
                state = State::Fragment;
            } else if (c != kEof) {
                percent_encode(url_.opaque_, static_cast<unsigned char>(c), in_c0_control_set);
            }
            break;
        case State::Query:
            if (c == kEof || c == '#') {
                // The query is encoded once it is complete; for special schemes the set also
                // covers the apostrophe.
                if (special())
                    percent_encode(*url_.query_, buffer, in_special_query_set);
                else
                    percent_encode(*url_.query_, buffer, in_query_set);
                buffer.clear();
                if (c == '#') {
                    url_.fragment_ = std::string();
                    state = State::Fragment;
                }
            } else {
                buffer.push_back(static_cast<char>(c));
            }
            break;
        case State::Fragment:
            if (c != kEof)
                percent_encode(*url_.fragment_, static_cast<unsigned char>(c), in_fragment_set);
            break;
        }
        // Stops only if kEof was used up and not passed on. After a --p the position is below
        // in_.size(), or, with empty input, wrapped to the largest value, so the loop goes on and
        // the next state sees the end too.
        if (c == kEof && p != static_cast<std::size_t>(-1) && p >= in_.size())
            break;
    }
    // url_ is a member, so without std::move it would be copied.
    return std::move(url_);
}

// Exceptions thrown while parsing come back as errors. `base` may be null, and since Url stores
// its own strings, the result does not depend on `input` after the call.
Result<Url, ParseError> parse(std::string_view input, const Url* base) {
    if (input.size() > kMaxInput)
        return fail(ParseError{"input too long"});
    try {
        // Leading and trailing C0 controls and spaces go, and every tab and newline inside.
        std::size_t first = 0, last = input.size();
        while (first < last && static_cast<unsigned char>(input[first]) <= 0x20)
            ++first;
        while (last > first && static_cast<unsigned char>(input[last - 1]) <= 0x20)
            --last;
        std::string cleaned;
        cleaned.reserve(last - first);
        for (char c : input.substr(first, last - first))
            if (c != '\t' && c != '\n' && c != '\r')
                cleaned.push_back(c);
        // The standard reads scalar values: bytes that are not UTF-8 stand for U+FFFD.
        if (!utf8::is_valid(cleaned))
            cleaned = utf8::lossy(cleaned);
        return Parser(cleaned, base).run();
    } catch (const std::bad_alloc&) {
        return fail(ParseError{"out of memory"});
    } catch (...) {
        return fail(ParseError{"internal failure"});
    }
}

} // namespace kesta::url
