#pragma once
// URLs as browsers read them: the URL Standard's basic parser (absolute input, or input relative to
// a base URL) and serializer, for every scheme. Hosts of the special schemes go through IDNA
// (UTS #46), IPv4 in all its numeric forms and IPv6; other schemes keep opaque hosts and paths.
// Windows drive letters in file URLs get no special treatment. Input above 64 KiB is refused.
// Never throws: every refusal, an allocation failure included, is a parse failure.
#include "kesta/base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::url {

inline constexpr std::size_t kMaxInput = 64 * 1024;

struct ParseError {
    // The URL Standard's name of the error: "empty host", "invalid port number", "invalid IPv4
    // address", "invalid IPv6 address", "invalid international domain name", "invalid domain
    // character", "relative URL without a base", or "input too long".
    std::string reason;
    friend bool operator==(const ParseError&, const ParseError&) = default;
};

// The origin tuple. Non-special schemes (and file) have an opaque origin, equal to no other.
struct Origin {
    bool opaque = true;
    std::string scheme;
    std::string host;                  // serialised, IPv6 in brackets
    std::optional<std::uint16_t> port; // absent for the scheme's default port

    // "https://example.com:8443", or "null" when opaque.
    std::string serialize() const;
    friend bool operator==(const Origin& a, const Origin& b) {
        return !a.opaque && !b.opaque && a.scheme == b.scheme && a.host == b.host && a.port == b.port;
    }
};

enum class HostKind : std::uint8_t { Domain, Ipv4, Ipv6, Opaque, Empty };

class Url {
public:
    std::string_view scheme() const { return scheme_; } // lower case, without ":"
    std::string_view username() const { return username_; }
    std::string_view password() const { return password_; }
    // The serialised host ("example.com", "127.0.0.1", "[::1]", "" for an empty host), or none.
    std::optional<std::string_view> host() const;
    std::optional<HostKind> host_kind() const { return host_ ? std::optional(host_kind_) : std::nullopt; }
    // Absent when the URL names none or names the scheme's default port.
    std::optional<std::uint16_t> port() const { return port_; }
    // The serialised path: the opaque path as it is, or "/" and each segment.
    std::string path() const;
    bool has_opaque_path() const { return opaque_path_; }
    const std::vector<std::string>& path_segments() const { return segments_; }
    // Present (possibly empty) when the URL had a "?" or "#"; without the sign.
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }

    bool special() const;
    std::string href() const;
    Origin origin() const;

private:
    friend class Parser;

    std::string scheme_;
    std::string username_;
    std::string password_;
    std::optional<std::string> host_;
    HostKind host_kind_ = HostKind::Empty;
    std::optional<std::uint16_t> port_;
    bool opaque_path_ = false;
    std::string opaque_;
    std::vector<std::string> segments_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// Parses `input` on its own, or against `base` when one is given.
Result<Url, ParseError> parse(std::string_view input, const Url* base = nullptr);

// The default port of a special scheme ("http" 80 ...), or none.
std::optional<std::uint16_t> default_port(std::string_view scheme);

// The bytes of %XX sequences decoded; anything else, a bad or cut-off sequence included, kept.
std::string percent_decode(std::string_view s);
bool is_special_scheme(std::string_view scheme);

} // namespace kesta::url
