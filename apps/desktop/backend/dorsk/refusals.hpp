#pragma once
// Dorsk's refusal codes. Each answers its word as its whole text, except the service's failures
// by kind (the last five), whose text names the cause.
#include "road/refusal.hpp"

#include <array>

namespace kesta::app::dorsk_codes {

// The account: a job holds the slot; the service refused the invite (used, unknown, expired,
// revoked), asked to wait, refused the device name; the keychain did not keep the key.
inline constexpr Code busy = code<"dorsk_busy", "dorsk-busy">;
inline constexpr Code invite_used = code<"dorsk_invite_used", "dorsk-invite-used">;
inline constexpr Code invite_invalid = code<"dorsk_invite_invalid", "dorsk-invite-invalid">;
inline constexpr Code invite_expired = code<"dorsk_invite_expired", "dorsk-invite-expired">;
inline constexpr Code invite_revoked = code<"dorsk_invite_revoked", "dorsk-invite-revoked">;
inline constexpr Code pair_rate_limited = code<"dorsk_pair_rate_limited", "dorsk-pair-rate-limited">;
inline constexpr Code pair_name = code<"dorsk_pair_name", "dorsk-pair-name">;
inline constexpr Code pair_keychain = code<"dorsk_pair_keychain", "dorsk-pair-keychain">;

// The finished-photo review: the client approved it already (a send), nothing new or edited to
// send, the service not ready for the round, a reopen of a review not approved, no evidence
// picture for that version.
inline constexpr Code final_approved = code<"dorsk_final_approved", "dorsk-final-approved">;
inline constexpr Code final_nothing = code<"dorsk_final_nothing", "dorsk-final-nothing">;
inline constexpr Code final_not_ready = code<"dorsk_final_not_ready", "dorsk-final-not-ready">;
inline constexpr Code final_not_approved = code<"dorsk_final_not_approved", "dorsk-final-not-approved">;
inline constexpr Code final_no_evidence = code<"dorsk_final_no_evidence", "dorsk-final-no-evidence">;

// The account and albums: not paired; the album is not on the service yet; an address the
// service gave that the application does not trust; the service refused the request, a title (or
// one that would not read as typed: bidi controls, characters drawn as nothing), an empty or too
// large selection, a code, a rule, a package, tags, a welcome text; the album has no
// code yet; the service moved (to a usable or an unusable address); maintenance; trim without its
// tag; a final send still in progress; the print limit; the studio's quotas.
inline constexpr Code not_paired = code<"dorsk_not_paired", "dorsk-not-paired">;
inline constexpr Code not_created = code<"dorsk_not_created", "dorsk-not-created">;
inline constexpr Code untrusted_url = code<"dorsk_untrusted_url", "dorsk-untrusted-url">;
inline constexpr Code bad_request = code<"dorsk_bad_request", "dorsk-bad-request">;
inline constexpr Code bad_title = code<"dorsk_bad_title", "dorsk-bad-title">;
inline constexpr Code title_hidden = code<"dorsk_title_hidden", "dorsk-title-hidden">;
inline constexpr Code no_photos = code<"dorsk_no_photos", "dorsk-no-photos">;
inline constexpr Code too_many = code<"dorsk_too_many", "dorsk-too-many">;
inline constexpr Code bad_code = code<"dorsk_bad_code", "dorsk-bad-code">;
inline constexpr Code code_missing = code<"dorsk_code_missing", "dorsk-code-missing">;
inline constexpr Code bad_rule = code<"dorsk_bad_rule", "dorsk-bad-rule">;
inline constexpr Code bad_package = code<"dorsk_bad_package", "dorsk-bad-package">;
inline constexpr Code bad_tags = code<"dorsk_bad_tags", "dorsk-bad-tags">;
inline constexpr Code bad_welcome = code<"dorsk_bad_welcome", "dorsk-bad-welcome">;
inline constexpr Code server_moved = code<"dorsk_server_moved", "dorsk-server-moved">;
inline constexpr Code server_moved_bad = code<"dorsk_server_moved_bad", "dorsk-server-moved-bad">;
inline constexpr Code maintenance = code<"dorsk_maintenance", "dorsk-maintenance">;
inline constexpr Code trim_no_tag = code<"dorsk_trim_no_tag", "dorsk-trim-no-tag">;
inline constexpr Code final_pending = code<"dorsk_final_pending", "dorsk-final-pending">;
inline constexpr Code print_limit = code<"dorsk_print_limit", "dorsk-print-limit">;
inline constexpr Code quota_albums = code<"dorsk_quota_albums", "dorsk-quota-albums">;
inline constexpr Code quota_bytes = code<"dorsk_quota_bytes", "dorsk-quota-bytes">;
inline constexpr Code quota_studio = code<"dorsk_quota_studio", "dorsk-quota-studio">;

// The service failed in a way the page words by its kind: unreachable; an error of its own
// (5xx); a request too large for it (413, 414); another refusal of the request; an answer that
// does not read as its contract says.
inline constexpr Code unreachable = code<"dorsk_unreachable">;
inline constexpr Code server_error = code<"dorsk_server_error">;
inline constexpr Code too_large = code<"dorsk_too_large">;
inline constexpr Code service_refused = code<"dorsk_service_refused">;
inline constexpr Code bad_reply = code<"dorsk_bad_reply">;

// Every code above: the feature declares them all, those only its jobs' reports carry too.
inline constexpr std::array all{busy,
                                invite_used,
                                invite_invalid,
                                invite_expired,
                                invite_revoked,
                                pair_rate_limited,
                                pair_name,
                                pair_keychain,
                                final_approved,
                                final_nothing,
                                final_not_ready,
                                final_not_approved,
                                final_no_evidence,
                                not_paired,
                                not_created,
                                untrusted_url,
                                bad_request,
                                bad_title,
                                title_hidden,
                                no_photos,
                                too_many,
                                bad_code,
                                code_missing,
                                bad_rule,
                                bad_package,
                                bad_tags,
                                bad_welcome,
                                server_moved,
                                server_moved_bad,
                                maintenance,
                                trim_no_tag,
                                final_pending,
                                print_limit,
                                quota_albums,
                                quota_bytes,
                                quota_studio,
                                unreachable,
                                server_error,
                                too_large,
                                service_refused,
                                bad_reply};

} // namespace kesta::app::dorsk_codes
