/*
 * Answers whether an address serves an image or video, trusting a fitting content type and
 * otherwise looking at the first bytes.
 */
#include "kesta/base/json.hpp"
#include "kesta/collect/download.hpp"
#include "kesta/collect/files.hpp"
#include "kesta/collect/http.hpp"

#include <algorithm>
#include <array>

template <>
struct kesta::json::Record<kesta::collect::ProbeBody> {
    static constexpr std::string_view name = "ProbeBody";
    static constexpr auto fields = StaticList{
        req("url", &kesta::collect::ProbeBody::url),
        opt("referer", &kesta::collect::ProbeBody::referer),
    };
};

namespace kesta::collect {

namespace {

constexpr std::chrono::milliseconds kProbeTimeout{20'000};
constexpr std::size_t kProbeBytes = 32;

// The media type the address serves, or the failure's text.
Result<std::string, std::string> probe_type(const DownloadSettings& settings, const ProbeBody& body) {
    // The configured timeout can shorten the 20 seconds but not extend them.
    const auto deadline = settings.now() + std::min(settings.timeout, kProbeTimeout);
    // The range asks for bytes 0 to 31, which is kProbeBytes; change the two together.
    auto response = guarded_fetch(settings, body.url, body.referer, "bytes=0-31", deadline);
    if (!response)
        return fail(std::move(response.error().text));
    auto type = media_essence(response->header("content-type").value_or(""));
    if (type.starts_with("image/") || type.starts_with("video/"))
        return type;
    std::array<char, kProbeBytes> head{};
    std::size_t have = 0;
    // A read may return less than asked, so it repeats until 32 bytes are in or the body ends. The
    // buffer is also the limit when a server ignores the range and sends everything. A shorter
    // body is judged by what arrived.
    while (have < head.size()) {
        auto n = response->read(std::span(head.data() + have, head.size() - have));
        if (!n)
            return fail("network error: " + n.error().message);
        if (*n == 0)
            break;
        have += *n;
    }
    if (const auto sniffed = sniff_media_type(std::string_view(head.data(), have)))
        return std::string(*sniffed);
    return fail(std::string("not an image or video"));
}

} // namespace

Reply probe(Ctx& ctx, Request& request) {
    auto raw = read_body(request);
    if (!raw)
        return error_reply(raw.error().status.value_or(400), std::move(raw.error().message));
    auto body = json::from_json<ProbeBody>(*raw);
    if (!body)
        return error_reply(400, "bad JSON: " + body.error().message);
    auto type = probe_type(ctx.downloads, *body);
    json::Object o;
    if (type) {
        o.emplace("mime", std::move(*type));
        o.emplace("ok", true);
    } else {
        o.emplace("error", std::move(type).error());
        o.emplace("ok", false);
    }
    // A failed probe is still a 200, with `ok` false and the reason in `error`. Error statuses are
    // left for a request that could not be read or parsed.
    return Reply{200, json::Value(std::move(o))};
}

} // namespace kesta::collect
