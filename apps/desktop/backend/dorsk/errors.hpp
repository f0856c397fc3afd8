#pragma once
// The short codes the page shows a message of its own for, from the service client's errors;
// everything else reaches the page as the error's display text.
#include "kesta/cloud/error.hpp"

#include <string>
#include <string_view>

namespace kesta::app::dorsk {

// Pairing by invite code: "dorsk-pair-keychain", the four "dorsk-invite-*" codes,
// "dorsk-pair-rate-limited" (429), "dorsk-pair-name" (400); a WARN line for each.
std::string invite_err(cloud::CloudError error);
// Album work: "dorsk-server-moved", "dorsk-server-moved-bad", "dorsk-maintenance" (503 with that
// code only) and the three quota codes; a WARN line for each.
std::string cloud_err(cloud::CloudError error);

// A photo's failure texts, the same for album photos and finished photos.
inline constexpr std::string_view kNotRegistered = "máy chủ không nhận ảnh";
inline constexpr std::string_view kNotConfirmed = "máy chủ không xác nhận ảnh";
inline constexpr std::string_view kMissingVariants = "máy chủ thiếu biến thể: ";

} // namespace kesta::app::dorsk
