#pragma once
// The Dorsk family's refusal codes from the service client's errors, by their kind, the service's
// code and its HTTP status; a refusal reads its code's fixed text, everything else reaches the page
// as the error's display text without a code.
#include "road/refusal.hpp"

#include "kesta/cloud/error.hpp"
#include "kesta/core/error.hpp"

#include <optional>
#include <string_view>

namespace kesta::app::dorsk {

// Pairing by invite code: the keychain did not keep the key (dorsk_pair_keychain); the service's
// code "invite_used", "invite_invalid", "invite_expired" or "invite_revoked"; else 429
// (dorsk_pair_rate_limited) and 400 (dorsk_pair_name).
std::optional<Code> invite_refusal(const cloud::CloudError& error);
// Album work: a server move to a usable or an unusable address, 503 with the code "maintenance",
// and the three quota codes.
std::optional<Code> dorsk_refusal(const cloud::CloudError& error);
// The finished-photo send: the code "not_ready"; 409 "conflict", the service's answer to a send
// into an approved review; else album work's table.
std::optional<Code> final_send_refusal(const cloud::CloudError& error);
// The reopen of a review: 409 "conflict", the service's answer when it is not approved.
std::optional<Code> final_reopen_refusal(const cloud::CloudError& error);
// The evidence picture: the service's 404.
std::optional<Code> evidence_refusal(const cloud::CloudError& error);

// Any failure of the service client by its kind, for the page to word in its own language: the
// keyring's reason, the net, the service's HTTP status, an answer off its contract, a foreign
// address, a cancel, no pairing. None for the client's own checks, whose texts are the message.
std::optional<Code> kind_refusal(const cloud::CloudError& error);

// The failures of these tables: the code's fixed text with the code, with a WARN line, or the
// display text without one.
Failure invite_err(const cloud::CloudError& error);
Failure cloud_err(const cloud::CloudError& error);
Failure send_err(const cloud::CloudError& error);
Failure reopen_err(const cloud::CloudError& error);
Failure evidence_err(const cloud::CloudError& error);
// A service error none of the tables above tells apart: its display text, with the code of its kind.
Failure shown(const cloud::CloudError& error);
// The library's error: its text, with the store's code by its kind (not_found).
Failure store_err(const core::CoreError& error);

// A photo's failure texts, the same for album photos and finished photos.
inline constexpr std::string_view kNotRegistered = "máy chủ không nhận ảnh";
inline constexpr std::string_view kNotConfirmed = "máy chủ không xác nhận ảnh";
inline constexpr std::string_view kMissingVariants = "máy chủ thiếu biến thể: ";

} // namespace kesta::app::dorsk
