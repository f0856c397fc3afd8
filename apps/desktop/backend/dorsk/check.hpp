#pragma once
// The limits a new album request must keep before anything is stored or sent. Reads only its
// arguments.
#include "kesta/cloud/dorsk_command_records.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kesta::app::dorsk {

// None when the request passes; otherwise the code of the first failing check ("dorsk-bad-request",
// "dorsk-bad-title", "dorsk-no-photos", "dorsk-too-many", "dorsk-bad-code", "dorsk-bad-rule",
// "dorsk-bad-package", "dorsk-bad-tags" or "dorsk-bad-welcome").
std::optional<std::string> check_request(const cloud::CreateRequest& request,
                                         std::span<const std::int64_t> ids);

} // namespace kesta::app::dorsk
