// Arbitrary bytes as a request head: the parser and then the checks in their order (the pairing
// routes see an empty body). Every input gets a parse fault or an answer with a known status,
// never a crash, and no answer header may carry a line break.
#include "kesta/collect/http.hpp"
#include "kesta/collect/pairing.hpp"

#include <cstdint>
#include <cstdlib>
#include <string_view>

namespace collect = kesta::collect;

namespace {

collect::Ctx& shared_ctx() {
    static collect::Ctx* ctx = [] {
        auto* c = new collect::Ctx;
        c->config.allowed_origins = {"chrome-extension://abcdefghijklmnopabcdefghijklmnop"};
        c->config.ui_origins = [] { return std::vector<std::string>{"zelvik://app"}; };
        c->tokens.entries = {{collect::token_hash("fuzz-token"), "fuzz", 0}};
        c->pairing = std::make_shared<collect::Pairing>(collect::SteadyClock{}, collect::RandomFill{});
        c->port = 41620;
        return c;
    }();
    return *ctx;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const auto blank = bytes.find("\r\n\r\n");
    auto head = collect::parse_head(bytes.substr(0, blank));
    if (!head) {
        if (head.error().status != 400)
            std::abort();
        return 0;
    }
    collect::Request request;
    request.method = head->method;
    request.path = head->target.substr(0, head->target.find('?'));
    request.headers = head->headers;
    auto& ctx = shared_ctx();
    const auto answer = collect::answer_request(ctx, request);
    switch (answer.status) {
    case 200:
    case 204:
    case 400:
    case 401:
    case 403:
    case 404:
        break;
    default:
        std::abort();
    }
    for (const auto& [name, value] : answer.headers)
        // Each value is a fixed text, an allowed origin or a configured one: never the request's own.
        if (value.find_first_of("\r\n") != std::string::npos)
            std::abort();
    return 0;
}
