// What the loopback servers read of a request before any route runs: the Range header against a
// file size, the token prefix of the request target and the Host header. The first eight bytes
// are the file size, the rest is the text; every answer must hold the parsers' promises.
#include "schemes/http_range.hpp"
#include "web-host/request_target.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

void check(bool ok) {
    if (!ok)
        std::abort();
}

bool inside(std::string_view part, std::string_view whole) {
    return part.empty() ||
           (part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesta::app;
    if (size < 8)
        return 0;
    std::uint64_t file_size = 0;
    std::memcpy(&file_size, data, 8);
    // Small sizes are where the edges are; keep most inputs there.
    if (data[0] & 1)
        file_size %= 4096;
    const std::string_view text(reinterpret_cast<const char*>(data + 8), size - 8);

    const RangeRequest r = parse_range(text, file_size);
    if (r.kind == RangeRequest::Kind::Partial) {
        check(file_size > 0);
        check(r.start <= r.end && r.end < file_size);
        check(r.end - r.start < kMediaPiece);
    }
    if (file_size == 0)
        check(r.kind != RangeRequest::Kind::Partial);

    for (std::string_view prefix : {std::string_view("/s/"), std::string_view("/m/")}) {
        auto t = split_token_target(text, prefix);
        if (!t)
            continue;
        check(text.starts_with(prefix));
        check(inside(t->token, text) && inside(t->query, text));
        check(t->token.find('/') == std::string_view::npos && t->token.find('?') == std::string_view::npos);
        if (t->rest) {
            check(inside(*t->rest, text));
            check(t->rest->find('?') == std::string_view::npos);
        }
    }

    const auto port = static_cast<std::uint16_t>(data[1] | data[2] << 8);
    const HostCheck h = check_host(text, port);
    if (h.kind == HostKind::Loopback)
        check(h.host == "127.0.0.1" || h.host == "localhost");
    if (h.kind == HostKind::PluginHost) {
        check(h.host.ends_with(".localhost"));
        for (char c : h.host)
            check((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
    }
    (void)origin_allowed(text, text);
    (void)header_text_ok(text);
    return 0;
}
