/*
 * Sorts a web view's navigations and turns those aimed at the bridge host into save or open
 * requests. navigation_policy picks such an address out, read_bridge_request checks it and
 * normalises its values, and handle_bridge_request carries the request out through the hooks.
 * save_answer then reduces a save's result to one word, and done_script wraps a word in a call for
 * the page to evaluate.
 */
#include "pinterest/bridge.hpp"

#include "pinterest/rate_limit.hpp"
#include "pinterest/urls.hpp"

#include "kesta/base/constant_time.hpp"
#include "kesta/base/json.hpp"

#include <charconv>
#include <fmt/format.h>

namespace kesta::app::pinterest {

namespace {

// A JSON integer may be held unsigned or signed, so both forms are tried; a missing value or one
// that is no integer counts as not positive.
bool positive(const json::Value* v) {
    if (!v)
        return false;
    if (const auto* u = v->as_u64())
        return *u > 0;
    if (const auto* i = v->as_i64())
        return *i > 0;
    return false;
}

} // namespace

Navigation navigation_policy(const Site& site, std::string_view address) {
    auto u = url::parse(address);
    if (!u)
        return Navigation::Refuse;
    // The host is tested before the scheme, so an "http" address on the bridge host also gives
    // Bridge; read_bridge_request then drops it, because it insists on "https".
    if (const auto host = u->host(); host && *host == site.bridge_host)
        return Navigation::Bridge;
    const auto scheme = u->scheme();
    if (scheme == "https" || scheme == "about" || scheme == "data" || scheme == "blob")
        return Navigation::Allow;
    return Navigation::Refuse;
}

std::optional<std::uint32_t> request_number(std::string_view text) {
    if (text.starts_with('+'))
        text.remove_prefix(1);
    // With one "+" already taken off, this refuses "++5", "-1" and a lone "+".
    if (text.empty() || text.front() < '0' || text.front() > '9')
        return std::nullopt;
    std::uint32_t n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    // The whole text must be consumed and fit: "12a" stops at the "a", and 4294967296 is out of
    // range, so both give none.
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return n;
}

std::optional<BridgeRequest> read_bridge_request(const Site& site, std::string_view token,
                                                 const url::Url& address) {
    if (address.scheme() != "https" || address.host() != std::optional<std::string_view>(site.bridge_host))
        return std::nullopt;
    const auto t = query_param(address, "t");
    if (token.empty() || !t || !constant_time_equal(*t, token))
        return std::nullopt;
    const std::string path = address.path();
    const auto page_text = query_param(address, "page");
    // A missing page and one that parse_pinterest_url turns down look the same from here on: fatal
    // to an open, tolerated by a save.
    std::optional<url::Url> page = page_text ? parse_pinterest_url(site, *page_text) : std::nullopt;
    BridgeRequest r;
    if (path == "/open") {
        if (!page)
            return std::nullopt;
        r.kind = BridgeRequest::Kind::Open;
        r.page = page->href();
        return r;
    }
    if (path != "/save")
        return std::nullopt;
    const auto n = query_param(address, "n");
    const auto number = n ? request_number(*n) : std::nullopt;
    const auto img_text = query_param(address, "img");
    const auto img = img_text ? parse_image_url(site, *img_text) : std::nullopt;
    if (!number || !img)
        return std::nullopt;
    r.kind = BridgeRequest::Kind::Save;
    r.n = *number;
    r.img = img->href();
    // A page that is not the site's only drops out of a save.
    if (page)
        r.page = page->href();
    if (const auto title = query_param(address, "title"))
        r.title = clean_title(*title);
    return r;
}

void handle_bridge_request(const Site& site, Pinterest& state, const BridgeRequest& request,
                           const BridgeHooks& hooks) {
    const bool saving = request.kind == BridgeRequest::Kind::Save;
    const auto shown = hooks.page_address(kPageAddressWait);
    if (shown.gone)
        return;
    // No answer in time, or a page that is not the site's: an open ends, a save fails.
    const auto page = shown.address ? parse_pinterest_url(site, *shown.address) : std::nullopt;
    // Tested again here because the view may have moved to another address since the request was
    // made.
    if (!page) {
        if (saving)
            hooks.notify(request.n, "failed");
        return;
    }
    // An open is never answered through notify, whether or not it succeeds.
    if (!saving) {
        if (request.page)
            hooks.open_url(*request.page);
        return;
    }
    // Asked only after the page check, so a save that fails there never reaches the limiter.
    if (!admit_save(state, hooks.now())) {
        hooks.notify(request.n, "busy");
        return;
    }
    auto image = url::parse(request.img);
    if (!image) {
        hooks.notify(request.n, "failed");
        return;
    }
    // The result has two layers: an empty optional means no save was attempted, while an error
    // inside it is a save that failed.
    auto outcome = hooks.save(candidates(site, *image), site.home, request.page, request.title);
    if (!outcome) {
        hooks.notify(request.n, "failed");
        return;
    }
    if (!*outcome)
        hooks.warn("pinterest save: " + outcome->error());
    hooks.notify(request.n, save_answer(*outcome));
}

std::string save_answer(const Result<json::Value, std::string>& outcome) {
    if (!outcome)
        return "failed";
    // Duplicates win over saves: one duplicate and one saved picture together answer "duplicate".
    if (positive(outcome->find("duplicates")))
        return "duplicate";
    if (positive(outcome->find("saved")))
        return "saved";
    return "failed";
}

std::string done_script(std::uint32_t n, std::string_view answer) {
    // JSON encoding quotes and escapes the answer so that it stays one string literal: 3 and
    // "saved" end the script in (3,"saved").
    const std::string text = json::to_json(json::Value(std::string(answer))).value_or("\"failed\"");
    return fmt::format("window.__zvPinDone&&window.__zvPinDone({},{})", n, text);
}

} // namespace kesta::app::pinterest
