#pragma once
// Rules for addresses that come from the user or the service: the typed server address, studio
// origins on the service's domain, gallery slugs, links and upload tickets on the paired server,
// and the hex SHA-256 that names file contents.
#include "kesta/base/result.hpp"
#include "kesta/base/url.hpp"
#include "kesta/cloud/error.hpp"

#include <cstddef>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kesta::cloud {

// The trimmed address as typed, without trailing "/", when it is https (or http on the loopback
// name or address) with no credentials, query or fragment; otherwise InvalidData.
Result<std::string, CloudError> normalize_server_url(std::string_view typed);

// "https://<label>.<studio_domain>" for such a text (one trailing "/" allowed), or none.
std::optional<std::string> studio_origin(std::string_view text, std::string_view studio_domain);

// 22 characters of [A-Za-z0-9_-].
bool is_slug(std::string_view text);

struct UnderServer {
    url::Url url;
    std::string rest; // the one path segment after the prefix
};

// The candidate on the server's origin, without credentials, query or fragment, whose path is the
// server's path (trailing "/" removed) + `suffix` + one non-empty segment; else ForeignAddress
// with `refusal`.
Result<UnderServer, CloudError> check_under_server(std::string_view server, std::string_view candidate,
                                                   std::string_view refusal, std::string_view suffix);

// A client-gallery link "<server>/g/<slug>", the slug equal to `expected` when given; the answer is
// the parser's serialisation of the link.
Result<std::string, CloudError>
check_client_link(std::string_view server, std::string_view link,
                  std::optional<std::string_view> expected_slug = std::nullopt);

// An upload ticket's method, address and headers (ordered by name). The answer is the content type
// to send: none, or the ticket's one allowed "Content-Type" value as it spells it.
Result<std::optional<std::string>, CloudError>
check_ticket(std::string_view server, std::string_view method, std::string_view url,
             const std::map<std::string, std::string>& headers);

// 64 lower-case hex digits.
std::string sha256_hex(std::span<const std::byte> bytes);
std::string sha256_hex(std::string_view bytes);

} // namespace kesta::cloud
