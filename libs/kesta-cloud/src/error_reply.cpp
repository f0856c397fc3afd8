/*
 * Turns the body of a failed HTTP reply into an error or a short message. One function reads the
 * service's own error envelope into a CloudError, the other draws text from Google's error shapes.
 * Both accept a body that is not JSON and fall back to "HTTP" and the status, and both cut long
 * messages by character.
 */
#include "kesta/cloud/error_reply.hpp"

#include "kesta/base/json_value.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/cloud/links.hpp"

#include <fmt/format.h>

namespace kesta::cloud {
namespace {

// Follows the keys one by one and gives null as soon as one is missing or the end is not a string.
// The result points into the parsed tree, so it is valid only while that tree lives.
const std::string* string_at(const json::Value* v, std::initializer_list<std::string_view> path) {
    for (auto key : path) {
        if (!v)
            return nullptr;
        v = v->find(key);
    }
    return v ? v->as_string() : nullptr;
}

// Counts characters, not bytes, so a cut never splits a multi-byte letter such as "đ".
std::string first_scalars(const std::string& text, std::size_t most) {
    std::size_t pos = 0;
    for (std::size_t n = 0; n < most; ++n)
        if (!utf8::next(text, pos))
            return text;
    return text.substr(0, pos);
}

} // namespace

CloudError error_from_reply(std::uint16_t status, std::string_view body, std::string_view studio_domain) {
    auto parsed = json::parse_value(body);
    // Null for a body that is not an object; string_at accepts that, so the lookups below need no
    // checks of their own.
    const json::Value* envelope = parsed && parsed->is_object() ? &*parsed : nullptr;

    const std::string* code = string_at(envelope, {"error", "code"});
    if (status == 410 && code && *code == "server_moved") {
        const std::string* announced = string_at(envelope, {"error", "newBaseUrl"});
        // The announced address is passed on only in the form studio_origin returns; otherwise the
        // error carries no address.
        std::optional<std::string> origin =
            announced ? studio_origin(*announced, studio_domain) : std::nullopt;
        if (origin)
            return CloudError::ServerMoved{"Máy chủ Zelvik Dorsk đã chuyển sang địa chỉ mới. Cập nhật app "
                                           "Zelvik Ateln nếu thao tác vẫn lỗi.",
                                           std::move(origin)};
        return CloudError::ServerMoved{
            "Máy chủ Zelvik Dorsk đã chuyển nhưng địa chỉ mới không hợp lệ. Hãy cập nhật app Zelvik Ateln.",
            std::nullopt};
    }

    std::string service_code = code ? *code : std::string();
    const std::string* scope = string_at(envelope, {"error", "details", "scope"});
    // A quota hit at studio scope gets its own code, whichever of the two limits it was.
    if ((service_code == "quota_bytes" || service_code == "quota_albums") && scope && *scope == "studio")
        service_code = "quota_studio";

    const std::string* message = string_at(envelope, {"error", "message"});
    std::string text = message ? first_scalars(*message, kServiceMessageMax) : fmt::format("HTTP {}", status);
    return CloudError::Service{std::move(service_code), std::move(text), status};
}

// Tries three shapes in turn: "error" as a plain string, "error.message", then the "reason" of the
// first entry in "error.errors".
std::string error_message(std::uint16_t status, std::string_view body) {
    constexpr std::size_t kMost = 200;
    auto parsed = json::parse_value(body);
    const json::Value* error = parsed && parsed->is_object() ? parsed->find("error") : nullptr;
    if (error && error->as_string())
        return first_scalars(*error->as_string(), kMost);
    if (error && error->is_object()) {
        if (const std::string* m = string_at(error, {"message"}))
            return first_scalars(*m, kMost);
        const json::Value* errors = error->find("errors");
        const json::Array* list = errors ? errors->as_array() : nullptr;
        if (list && !list->empty())
            if (const std::string* reason = string_at(&list->front(), {"reason"}))
                return first_scalars(*reason, kMost);
    }
    return fmt::format("HTTP {}", status);
}

} // namespace kesta::cloud
