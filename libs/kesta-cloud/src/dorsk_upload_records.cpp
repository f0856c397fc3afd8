#include "kesta/cloud/dorsk_upload_records.hpp"

#include "kesta/base/utf8.hpp"

namespace kesta::cloud {

std::uint64_t stars_updated(const json::Value& reply) {
    // A negative count, a text or a float is not a count the service may claim: it counts as none.
    const json::Value* updated = reply.find("updated");
    const std::uint64_t* n = updated ? updated->as_u64() : nullptr;
    return n ? *n : 0;
}

ReopenBody reopen_body(std::optional<std::string_view> message) {
    ReopenBody body;
    if (message) {
        std::string_view trimmed = utf8::trim(*message);
        if (!trimmed.empty())
            body.message = std::string(trimmed);
    }
    return body;
}

} // namespace kesta::cloud
