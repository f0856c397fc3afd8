#pragma once
// The limits a new album request must keep before anything is stored or sent. Reads only its
// arguments.
#include "road/refusal.hpp"

#include "kesta/cloud/dorsk_command_records.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kesta::app::dorsk {

// None when the request passes; otherwise the code of the first failing check (dorsk_bad_request,
// dorsk_bad_title, dorsk_no_photos, dorsk_too_many, dorsk_bad_code, dorsk_bad_rule,
// dorsk_bad_package, dorsk_bad_tags or dorsk_bad_welcome), whose fixed text the command answers.
std::optional<Code> check_request(const cloud::CreateRequest& request, std::span<const std::int64_t> ids);

} // namespace kesta::app::dorsk
