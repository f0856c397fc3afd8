/*
 * Turns cloud and library errors into the Failure a command answers with. The refusal functions
 * pick a code or none, and the functions returning a Failure build the answer from it. The more
 * specific choice comes first: a send tries its own refusals, then the general ones, and whatever
 * is left goes to shown(), which keeps the error's text and adds a code by kind where there is
 * one.
 */
#include "dorsk/errors.hpp"

#include "dorsk/refusals.hpp"
#include "dorsk/state.hpp"
#include "road/core_refusals.hpp"
#include "road/keyring_refusal.hpp"

#include "kesta/base/log.hpp"

#include <array>
#include <string>
#include <utility>

namespace kesta::app::dorsk {
namespace {

using cloud::CloudError;

// Null for every other kind of error. The pointer refers into `error` and must not outlive it.
const CloudError::Service* service(const CloudError& error) {
    return error.get<CloudError::Service>();
}

bool conflict(const CloudError& error) {
    const auto* s = service(error);
    return s && s->status == 409 && s->code == "conflict";
}

// The answer made from a code does not carry the error's text, so the text is logged here first;
// without a code, shown() keeps it.
Failure coded(const CloudError& error, std::optional<Code> code) {
    if (!code)
        return shown(error);
    log::warn(kLogTarget, "dorsk: {}", error.display_text());
    return Failure::of(*code);
}

// The service answers a send into an approved review with the 409 "conflict" it gives every
// conflict; only its message says why, so the approval is read from the service's own message
// (what it sends, never a text of ours) and any other conflict stays the service's error.
bool approved_conflict(const CloudError& error) {
    if (!conflict(error))
        return false;
    // service() cannot be null here, because conflict() has already found a service error.
    const std::string& message = service(error)->message;
    return message.find("approved") != std::string::npos || message.find("đã duyệt") != std::string::npos;
}

} // namespace

std::optional<Code> invite_refusal(const CloudError& error) {
    if (error.is<CloudError::Keychain>())
        return dorsk_codes::pair_keychain;
    const auto* s = service(error);
    if (!s)
        return std::nullopt;
    // The code decides before the status does.
    static constexpr std::array<std::pair<std::string_view, Code>, 4> invites{{
        {"invite_used", dorsk_codes::invite_used},
        {"invite_invalid", dorsk_codes::invite_invalid},
        {"invite_expired", dorsk_codes::invite_expired},
        {"invite_revoked", dorsk_codes::invite_revoked},
    }};
    // An invite_expired sent with status 400 therefore gives invite_expired, not pair_name; the
    // status counts only when no code in the table matches.
    for (const auto& [code, refusal] : invites)
        if (s->code == code)
            return refusal;
    if (s->status == 429)
        return dorsk_codes::pair_rate_limited;
    if (s->status == 400)
        return dorsk_codes::pair_name;
    return std::nullopt;
}

// Maintenance needs both the status and the code: a 503 with another code gives none here and
// becomes server_error in kind_refusal. The quota codes count whatever the status is.
std::optional<Code> dorsk_refusal(const CloudError& error) {
    if (const auto* moved = error.get<CloudError::ServerMoved>())
        return moved->new_url ? dorsk_codes::server_moved : dorsk_codes::server_moved_bad;
    const auto* s = service(error);
    if (!s)
        return std::nullopt;
    if (s->status == 503 && s->code == "maintenance")
        return dorsk_codes::maintenance;
    if (s->code == "quota_bytes")
        return dorsk_codes::quota_bytes;
    if (s->code == "quota_albums")
        return dorsk_codes::quota_albums;
    if (s->code == "quota_studio")
        return dorsk_codes::quota_studio;
    return std::nullopt;
}

// A 409 "conflict" whose message does not speak of approval passes through to dorsk_refusal, which
// has no code for it, and ends as service_refused in shown().
std::optional<Code> final_send_refusal(const CloudError& error) {
    if (const auto* s = service(error); s && s->code == "not_ready")
        return dorsk_codes::final_not_ready;
    if (approved_conflict(error))
        return dorsk_codes::final_approved;
    return dorsk_refusal(error);
}

// Here every conflict is read as "not approved", without looking at the message as a send does.
std::optional<Code> final_reopen_refusal(const CloudError& error) {
    if (conflict(error))
        return dorsk_codes::final_not_approved;
    return std::nullopt;
}

std::optional<Code> evidence_refusal(const CloudError& error) {
    if (const auto* s = service(error); s && s->status == 404)
        return dorsk_codes::final_no_evidence;
    return std::nullopt;
}

// A keychain failure is logged with its full text, while a refusal by the service is logged by its
// code alone.
Failure invite_err(const CloudError& error) {
    const auto code = invite_refusal(error);
    if (!code)
        return shown(error);
    if (*code == dorsk_codes::pair_keychain)
        log::warn(kLogTarget, "dorsk: pair by invite not saved: {}", error.display_text());
    else
        log::warn(kLogTarget, "dorsk: pair by invite refused: {}", code_text(*code));
    return Failure::of(*code);
}

Failure cloud_err(const CloudError& error) {
    return coded(error, dorsk_refusal(error));
}

// Only the two send codes return here; a quota or maintenance code found by the same lookup goes
// on to cloud_err, which finds it again and logs it. An empty optional equals neither code, so it
// is never dereferenced.
Failure send_err(const CloudError& error) {
    // The send's own refusals are the user's answer, not a fault worth a line.
    if (auto code = final_send_refusal(error);
        code == dorsk_codes::final_not_ready || code == dorsk_codes::final_approved)
        return Failure::of(*code);
    return cloud_err(error);
}

Failure reopen_err(const CloudError& error) {
    if (auto code = final_reopen_refusal(error))
        return Failure::of(*code);
    return shown(error);
}

Failure evidence_err(const CloudError& error) {
    if (auto code = evidence_refusal(error))
        return Failure::of(*code);
    return shown(error);
}

// The keyring is asked first, and its answer overrides the kinds below. Each service error ends
// inside its own block: 503 gives server_error, 413 too_large and 404 service_refused.
std::optional<Code> kind_refusal(const CloudError& error) {
    if (auto keyring = keyring_refusal(error))
        return *keyring;
    if (error.is<CloudError::Network>())
        return dorsk_codes::unreachable;
    if (const auto* s = service(error)) {
        if (s->status >= 500)
            return dorsk_codes::server_error;
        if (s->status == 413 || s->status == 414)
            return dorsk_codes::too_large;
        return dorsk_codes::service_refused;
    }
    // Invalid data about anything other than the reply gets no code and is shown by its text
    // alone.
    if (const auto* bad = error.get<CloudError::InvalidData>();
        bad && bad->about == CloudError::InvalidData::About::Reply)
        return dorsk_codes::bad_reply;
    if (error.is<CloudError::ForeignAddress>())
        return dorsk_codes::untrusted_url;
    if (error.is<CloudError::NotPaired>())
        return dorsk_codes::not_paired;
    if (error.is<CloudError::Cancelled>())
        return RefusalCode::cancelled;
    return std::nullopt;
}

// The text is always set; the code stays empty when kind_refusal knows none, and callers must
// allow for that.
Failure shown(const CloudError& error) {
    Failure f(error.display_text());
    f.code = kind_refusal(error);
    return f;
}

// The counterpart of shown() for library errors, with the code taken from core_refusal.
Failure store_err(const core::CoreError& error) {
    Failure f(error.text());
    f.code = core_refusal(error);
    return f;
}

} // namespace kesta::app::dorsk
