/*
 * Checks addresses before the cloud code uses them. A typed server address is normalized, a studio
 * address is reduced to its origin, and client links and upload tickets must lie under the paired
 * server. Links and tickets both pass through check_under_server, which compares origin and path
 * and hands back the last path segment for the caller's own checks. Refusals there carry a
 * ForeignAddress error whose text is the message, not the address.
 */
#include "kesta/cloud/links.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/sha256.hpp"
#include "kesta/base/utf8.hpp"

#include <array>
#include <memory>

namespace kesta::cloud {
namespace {

CloudError foreign(std::string_view text) {
    return CloudError::ForeignAddress{std::string(text)};
}

// Dots and capitals are left out, so a studio label is a single lowercase DNS label.
bool label_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

} // namespace

// Accepts https with a host, or http for this machine only, and refuses credentials, a query or a
// fragment. A path may stay, since check_under_server takes it into account. The result is the
// trimmed text without trailing slashes, not the parser's own rendering.
Result<std::string, CloudError> normalize_server_url(std::string_view typed) {
    std::string_view text = utf8::trim(typed);
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    auto parsed = url::parse(text);
    if (!parsed)
        return fail(CloudError::InvalidData{"địa chỉ máy chủ không hợp lệ"});
    const auto host = parsed->host().value_or("");
    const bool https = parsed->scheme() == "https" && !host.empty();
    const bool local_http = parsed->scheme() == "http" && (host == "127.0.0.1" || host == "localhost");
    if ((!https && !local_http) || !parsed->username().empty() || !parsed->password().empty() ||
        parsed->query() || parsed->fragment())
        return fail(CloudError::InvalidData{
            "địa chỉ máy chủ phải là https://…, hoặc http://127.0.0.1 / http://localhost khi chạy thử"});
    return std::string(text);
}

std::optional<std::string> studio_origin(std::string_view text, std::string_view studio_domain) {
    text = utf8::trim(text);
    if (text.ends_with('/'))
        text.remove_suffix(1);
    constexpr std::string_view scheme = "https://";
    // The length check makes room for the dot before the domain; without it the index rest.size()
    // - studio_domain.size() - 1 below could wrap around.
    if (studio_domain.empty() || !text.starts_with(scheme) ||
        text.size() < scheme.size() + studio_domain.size() + 1)
        return std::nullopt;
    std::string_view rest = text.substr(scheme.size());
    if (!rest.ends_with(studio_domain) || rest[rest.size() - studio_domain.size() - 1] != '.')
        return std::nullopt;
    std::string_view label = rest.substr(0, rest.size() - studio_domain.size() - 1);
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return std::nullopt;
    for (char c : label)
        if (!label_char(c))
            return std::nullopt;
    return std::string(scheme) + std::string(label) + "." + std::string(studio_domain);
}

bool is_slug(std::string_view text) {
    if (text.size() != 22)
        return false;
    for (char c : text)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
            return false;
    return true;
}

Result<UnderServer, CloudError> check_under_server(std::string_view server, std::string_view candidate,
                                                   std::string_view refusal, std::string_view suffix) {
    auto base = url::parse(server);
    auto cand = url::parse(candidate);
    if (!base || !cand)
        return fail(foreign(refusal));
    if (!(base->origin() == cand->origin()))
        return fail(foreign(refusal));
    if (!cand->username().empty() || !cand->password().empty() || cand->query() || cand->fragment())
        return fail(foreign(refusal));
    std::string prefix = base->path();
    // A server path of "/" shrinks to nothing here; otherwise the prefix would start with two
    // slashes and match no ordinary link.
    while (!prefix.empty() && prefix.back() == '/')
        prefix.pop_back();
    prefix += suffix;
    const std::string path = cand->path();
    if (!path.starts_with(prefix))
        return fail(foreign(refusal));
    std::string rest = path.substr(prefix.size());
    if (rest.empty() || rest.find('/') != std::string::npos)
        return fail(foreign(refusal));
    return UnderServer{std::move(*cand), std::move(rest)};
}

Result<std::string, CloudError> check_client_link(std::string_view server, std::string_view link,
                                                  std::optional<std::string_view> expected_slug) {
    constexpr std::string_view refusal = "link khách không thuộc máy chủ đã ghép đôi";
    auto under = check_under_server(server, link, refusal, "/g/");
    if (!under)
        return fail(std::move(under.error()));
    // Without an expected slug a well-formed one is enough; with one, the link must name that same
    // slug, case included.
    if (!is_slug(under->rest) || (expected_slug && under->rest != *expected_slug))
        return fail(foreign(refusal));
    // The parsed address is returned, so the caller uses the very form that was checked.
    return under->url.href();
}

// Success holds the content type to send, or an empty optional when the ticket asks for no header;
// a refused ticket is an error instead.
Result<std::optional<std::string>, CloudError>
check_ticket(std::string_view server, std::string_view method, std::string_view url,
             const std::map<std::string, std::string>& headers) {
    if (!ascii_iequals(method, "PUT"))
        return fail(foreign("vé tải lên dùng phương thức lạ"));
    auto under = check_under_server(server, url, "vé tải lên không thuộc máy chủ đã ghép đôi",
                                    "/api/v1/studio/uploads/");
    if (!under)
        return fail(std::move(under.error()));
    // This must come before the first entry is read below, since begin() of an empty map cannot be
    // dereferenced.
    if (headers.empty())
        return std::optional<std::string>();
    const auto& [name, value] = *headers.begin();
    // Exactly one header is allowed. Two spellings of Content-Type that differ in case may be
    // separate map entries, and the size check refuses those too.
    if (headers.size() == 1 && ascii_iequals(name, "Content-Type") &&
        (ascii_iequals(value, "image/avif") || ascii_iequals(value, "image/jpeg")))
        return std::optional<std::string>(value);
    return fail(foreign("vé tải lên có header ngoài danh sách cho phép"));
}

// The digest itself is the base's; the cloud names keep their callers unchanged.
std::string sha256_hex(std::span<const std::byte> bytes) {
    return kesta::sha256_hex(bytes);
}

std::string sha256_hex(std::string_view bytes) {
    return kesta::sha256_hex(bytes);
}

} // namespace kesta::cloud
