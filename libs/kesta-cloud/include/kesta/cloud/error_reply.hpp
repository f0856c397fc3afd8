#pragma once
// The service's error replies: the JSON envelope {"error": {"code", "message", "newBaseUrl",
// "details": {"scope"}}} read leniently into a ServerMoved or a Service error.
#include "kesta/cloud/error.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace kesta::cloud {

// Longest message kept, in Unicode scalar values.
inline constexpr std::size_t kServiceMessageMax = 300;

// A body that is not a JSON object counts as an empty envelope, and a member of another type than
// string as absent. A moved-to address is taken only when it is a studio origin on `studio_domain`.
CloudError error_from_reply(std::uint16_t status, std::string_view body, std::string_view studio_domain);

// The readable message of a Google error reply: its "error" when that is a string; of an "error"
// object its "message", else its "/errors/0/reason"; otherwise "HTTP <status>". At most 200
// Unicode scalar values.
std::string error_message(std::uint16_t status, std::string_view body);

} // namespace kesta::cloud
