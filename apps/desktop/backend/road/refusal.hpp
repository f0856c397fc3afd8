#pragma once
// Refusal codes: stable, machine-readable names of the refusals that the page reacts to. A code
// travels beside the display text ({"ok":false,"error":"<text>","code":"<code>"}), never
// instead of it; the page compares codes, so a text may change its words or its language without
// the page noticing. The code that refuses names the code where it refuses (Responder::refuse, a
// job's Failure, a family's table from its error kinds); no text is ever read back into a code.
#include "kesta/base/product.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kesta::app {

enum class RefusalCode {
    lib_switched,      // the call's `lib` is not the open library's key
    cancelled,         // the job was dropped or stopped before it finished
    busy,              // the job slot is taken by a running job of the same kind
    not_found,         // the item is unknown, or lies in a closed virtual-folder lock
    folder_locked,     // one of several items lies in a closed virtual-folder lock
    dest_in_source,    // the chosen destination lies inside a source folder of the library
    no_develop,        // the picture has no colour settings (any more)
    too_large,         // the contact sheet would be too large to make
    wrong_password,    // the password of the application lock or a folder lock does not match
    empty_password,    // the new password of either lock is empty
    password_too_long, // the new password of either lock is longer than it takes
    ai_config_broken,  // the AI client's configuration is damaged and is left as it is
    ai_server_missing, // the MCP server program is not beside the application
    ai_app_temporary,  // the application runs from a temporary place and cannot register
    // The Dorsk account: a job holds the slot; the service refused the invite (used, unknown,
    // expired, revoked), asked to wait, refused the device name; the keychain did not keep the key.
    dorsk_busy,
    dorsk_invite_used,
    dorsk_invite_invalid,
    dorsk_invite_expired,
    dorsk_invite_revoked,
    dorsk_pair_rate_limited,
    dorsk_pair_name,
    dorsk_pair_keychain,
    // The finished-photo review: the client approved it already (a send), nothing new or edited to
    // send, the service not ready for the round, a reopen of a review not approved, no evidence
    // picture for that version.
    dorsk_final_approved,
    dorsk_final_nothing,
    dorsk_final_not_ready,
    dorsk_final_not_approved,
    dorsk_final_no_evidence,
    // Google Drive: a sign-in is pending; an upload holds the slot.
    drive_auth_busy,
    drive_busy,
    // A culling run: one runs already; the model pack is not installed, or a model file is
    // damaged; the culling helper did not start or stopped; any other failure of the run.
    cull_busy,
    cull_pack_missing,
    cull_pack_damaged,
    cull_helper_failed,
    cull_failed,
    // The model pack: no network, its download failed, a download runs already; a model of a kind
    // this build cannot run.
    cull_pack_offline,
    cull_pack_failed,
    cull_pack_busy,
    cull_unsupported,
    // The Dorsk account and albums: not paired; the album is not on the service yet; an address
    // the service gave that the application does not trust; the service refused the request, a
    // title, an empty or too large selection, a code, a rule, a package, tags, a welcome text; the
    // album has no code yet; the service moved (to a usable or an unusable address); maintenance;
    // trim without its tag; a final send still in progress; the print limit; the studio's quotas.
    dorsk_not_paired,
    dorsk_not_created,
    dorsk_untrusted_url,
    dorsk_bad_request,
    dorsk_bad_title,
    dorsk_no_photos,
    dorsk_too_many,
    dorsk_bad_code,
    dorsk_code_missing,
    dorsk_bad_rule,
    dorsk_bad_package,
    dorsk_bad_tags,
    dorsk_bad_welcome,
    dorsk_server_moved,
    dorsk_server_moved_bad,
    dorsk_maintenance,
    dorsk_trim_no_tag,
    dorsk_final_pending,
    dorsk_print_limit,
    dorsk_quota_albums,
    dorsk_quota_bytes,
    dorsk_quota_studio,
    // The service failed in a way the page words by its kind: unreachable; an error of its own
    // (5xx); a request too large for it (413, 414); another refusal of the request; an answer
    // that does not read as its contract says.
    dorsk_unreachable,
    dorsk_server_error,
    dorsk_too_large,
    dorsk_service_refused,
    dorsk_bad_reply,
    // The keyring: locked and not unlocked; no keyring service answers; the service has no
    // default keyring to keep items in; any other failure of it.
    keyring_locked,
    keyring_missing,
    keyring_no_default,
    keyring_failed,
    // Google Drive: not signed in; the folder name empty or unusable; nothing to upload; no
    // address to share with; a subfolder that cannot be made; an upload request the application
    // could not read; an address that is not an e-mail address.
    drive_not_signed_in,
    drive_empty_name,
    drive_bad_name,
    drive_no_photos,
    drive_no_emails,
    drive_bad_subfolder,
    drive_bad_input,
    drive_bad_email,
    // Google Drive's answers: an error status (its number in the text), no answer, a reply that
    // cannot be read; the sign-in expired or revoked, refused, or not finished in time; no rest of
    // that upload to send; an upload of another library.
    drive_http,
    drive_network,
    drive_bad_reply,
    drive_sign_in_expired,
    drive_auth_refused,
    drive_auth_timeout,
    drive_nothing_to_resume,
    drive_resume_library,
    // A path typed for a folder names something else; names nothing; cannot be read; is not
    // absolute.
    not_a_folder,
    no_such_folder,
    not_readable,
    not_absolute,
    // The application is locked.
    app_locked,
    // A capture: its folder overlaps the application's media folder; the system cannot capture.
    capture_overlap,
    capture_unsupported,
    // A transfer's destination is gone or not an online source folder; read-only; refused; full.
    transfer_offline,
    transfer_read_only,
    transfer_denied,
    transfer_full,
    // The other library of a merge or an add is the open one.
    same_library,
};

// The refusals' texts where the road owns them.
inline constexpr std::string_view lib_switched_text = "Kho ảnh vừa đổi, thao tác bị huỷ";
inline constexpr std::string_view cancelled_text = "task: cancelled";

// A code's name, as the page reads it, and its text where a refusal of that code always reads the
// same (empty where the text names its item or its cause).
struct CodeRow {
    RefusalCode code;
    std::string_view name;
    std::string_view text;
};

inline constexpr std::array code_rows{
    CodeRow{RefusalCode::lib_switched, "lib_switched", lib_switched_text},
    CodeRow{RefusalCode::cancelled, "cancelled", cancelled_text},
    CodeRow{RefusalCode::busy, "busy", "busy"},
    CodeRow{RefusalCode::not_found, "not_found", ""},
    CodeRow{RefusalCode::folder_locked, "folder_locked", ""},
    CodeRow{RefusalCode::dest_in_source, "dest_in_source", "dest-in-source"},
    CodeRow{RefusalCode::no_develop, "no_develop", "no-develop"},
    CodeRow{RefusalCode::too_large, "too_large",
            "unsupported: combine: result too large, lower the size or the number of pictures"},
    CodeRow{RefusalCode::wrong_password, "wrong_password", "wrong"},
    CodeRow{RefusalCode::empty_password, "empty_password", "empty"},
    CodeRow{RefusalCode::password_too_long, "password_too_long", "tooLong"},
    CodeRow{RefusalCode::ai_config_broken, "ai_config_broken", "ai-config-broken"},
    CodeRow{RefusalCode::ai_server_missing, "ai_server_missing", "ai-server-missing"},
    CodeRow{RefusalCode::ai_app_temporary, "ai_app_temporary", "ai-app-temporary"},
    CodeRow{RefusalCode::dorsk_busy, "dorsk_busy", "dorsk-busy"},
    CodeRow{RefusalCode::dorsk_invite_used, "dorsk_invite_used", "dorsk-invite-used"},
    CodeRow{RefusalCode::dorsk_invite_invalid, "dorsk_invite_invalid", "dorsk-invite-invalid"},
    CodeRow{RefusalCode::dorsk_invite_expired, "dorsk_invite_expired", "dorsk-invite-expired"},
    CodeRow{RefusalCode::dorsk_invite_revoked, "dorsk_invite_revoked", "dorsk-invite-revoked"},
    CodeRow{RefusalCode::dorsk_pair_rate_limited, "dorsk_pair_rate_limited", "dorsk-pair-rate-limited"},
    CodeRow{RefusalCode::dorsk_pair_name, "dorsk_pair_name", "dorsk-pair-name"},
    CodeRow{RefusalCode::dorsk_pair_keychain, "dorsk_pair_keychain", "dorsk-pair-keychain"},
    CodeRow{RefusalCode::dorsk_final_approved, "dorsk_final_approved", "dorsk-final-approved"},
    CodeRow{RefusalCode::dorsk_final_nothing, "dorsk_final_nothing", "dorsk-final-nothing"},
    CodeRow{RefusalCode::dorsk_final_not_ready, "dorsk_final_not_ready", "dorsk-final-not-ready"},
    CodeRow{RefusalCode::dorsk_final_not_approved, "dorsk_final_not_approved", "dorsk-final-not-approved"},
    CodeRow{RefusalCode::dorsk_final_no_evidence, "dorsk_final_no_evidence", "dorsk-final-no-evidence"},
    CodeRow{RefusalCode::drive_auth_busy, "drive_auth_busy", "drive-auth-busy"},
    CodeRow{RefusalCode::drive_busy, "drive_busy", "drive-busy"},
    CodeRow{RefusalCode::cull_busy, "cull_busy", "cull-busy"},
    CodeRow{RefusalCode::cull_pack_missing, "cull_pack_missing", "cull-pack-missing"},
    CodeRow{RefusalCode::cull_pack_damaged, "cull_pack_damaged", "cull-pack-damaged"},
    CodeRow{RefusalCode::cull_helper_failed, "cull_helper_failed", "cull-helper-failed"},
    CodeRow{RefusalCode::cull_failed, "cull_failed", "cull-failed"},
    CodeRow{RefusalCode::cull_pack_offline, "cull_pack_offline", "cull-pack-offline"},
    CodeRow{RefusalCode::cull_pack_failed, "cull_pack_failed", "cull-pack-failed"},
    CodeRow{RefusalCode::cull_pack_busy, "cull_pack_busy", "cull-pack-busy"},
    CodeRow{RefusalCode::cull_unsupported, "cull_unsupported", "cull-unsupported"},
    CodeRow{RefusalCode::dorsk_not_paired, "dorsk_not_paired", "dorsk-not-paired"},
    CodeRow{RefusalCode::dorsk_not_created, "dorsk_not_created", "dorsk-not-created"},
    CodeRow{RefusalCode::dorsk_untrusted_url, "dorsk_untrusted_url", "dorsk-untrusted-url"},
    CodeRow{RefusalCode::dorsk_bad_request, "dorsk_bad_request", "dorsk-bad-request"},
    CodeRow{RefusalCode::dorsk_bad_title, "dorsk_bad_title", "dorsk-bad-title"},
    CodeRow{RefusalCode::dorsk_no_photos, "dorsk_no_photos", "dorsk-no-photos"},
    CodeRow{RefusalCode::dorsk_too_many, "dorsk_too_many", "dorsk-too-many"},
    CodeRow{RefusalCode::dorsk_bad_code, "dorsk_bad_code", "dorsk-bad-code"},
    CodeRow{RefusalCode::dorsk_code_missing, "dorsk_code_missing", "dorsk-code-missing"},
    CodeRow{RefusalCode::dorsk_bad_rule, "dorsk_bad_rule", "dorsk-bad-rule"},
    CodeRow{RefusalCode::dorsk_bad_package, "dorsk_bad_package", "dorsk-bad-package"},
    CodeRow{RefusalCode::dorsk_bad_tags, "dorsk_bad_tags", "dorsk-bad-tags"},
    CodeRow{RefusalCode::dorsk_bad_welcome, "dorsk_bad_welcome", "dorsk-bad-welcome"},
    CodeRow{RefusalCode::dorsk_server_moved, "dorsk_server_moved", "dorsk-server-moved"},
    CodeRow{RefusalCode::dorsk_server_moved_bad, "dorsk_server_moved_bad", "dorsk-server-moved-bad"},
    CodeRow{RefusalCode::dorsk_maintenance, "dorsk_maintenance", "dorsk-maintenance"},
    CodeRow{RefusalCode::dorsk_trim_no_tag, "dorsk_trim_no_tag", "dorsk-trim-no-tag"},
    CodeRow{RefusalCode::dorsk_final_pending, "dorsk_final_pending", "dorsk-final-pending"},
    CodeRow{RefusalCode::dorsk_print_limit, "dorsk_print_limit", "dorsk-print-limit"},
    CodeRow{RefusalCode::dorsk_quota_albums, "dorsk_quota_albums", "dorsk-quota-albums"},
    CodeRow{RefusalCode::dorsk_quota_bytes, "dorsk_quota_bytes", "dorsk-quota-bytes"},
    CodeRow{RefusalCode::dorsk_quota_studio, "dorsk_quota_studio", "dorsk-quota-studio"},
    CodeRow{RefusalCode::dorsk_unreachable, "dorsk_unreachable", ""},
    CodeRow{RefusalCode::dorsk_server_error, "dorsk_server_error", ""},
    CodeRow{RefusalCode::dorsk_too_large, "dorsk_too_large", ""},
    CodeRow{RefusalCode::dorsk_service_refused, "dorsk_service_refused", ""},
    CodeRow{RefusalCode::dorsk_bad_reply, "dorsk_bad_reply", ""},
    CodeRow{RefusalCode::keyring_locked, "keyring_locked", ""},
    CodeRow{RefusalCode::keyring_missing, "keyring_missing", ""},
    CodeRow{RefusalCode::keyring_no_default, "keyring_no_default", ""},
    CodeRow{RefusalCode::keyring_failed, "keyring_failed", ""},
    CodeRow{RefusalCode::drive_not_signed_in, "drive_not_signed_in", "drive-not-signed-in"},
    CodeRow{RefusalCode::drive_empty_name, "drive_empty_name", "drive-empty-name"},
    CodeRow{RefusalCode::drive_bad_name, "drive_bad_name", "drive-bad-name"},
    CodeRow{RefusalCode::drive_no_photos, "drive_no_photos", "drive-no-photos"},
    CodeRow{RefusalCode::drive_no_emails, "drive_no_emails", "drive-no-emails"},
    CodeRow{RefusalCode::drive_bad_subfolder, "drive_bad_subfolder", ""},
    CodeRow{RefusalCode::drive_bad_input, "drive_bad_input", ""},
    CodeRow{RefusalCode::drive_bad_email, "drive_bad_email", ""},
    CodeRow{RefusalCode::drive_http, "drive_http", ""},
    CodeRow{RefusalCode::drive_network, "drive_network", ""},
    CodeRow{RefusalCode::drive_bad_reply, "drive_bad_reply", ""},
    CodeRow{RefusalCode::drive_sign_in_expired, "drive_sign_in_expired", ""},
    CodeRow{RefusalCode::drive_auth_refused, "drive_auth_refused", ""},
    CodeRow{RefusalCode::drive_auth_timeout, "drive_auth_timeout", ""},
    CodeRow{RefusalCode::drive_nothing_to_resume, "drive_nothing_to_resume", "drive-nothing-to-resume"},
    CodeRow{RefusalCode::drive_resume_library, "drive_resume_library", "drive-resume-library"},
    CodeRow{RefusalCode::not_a_folder, "not_a_folder", "not a folder"},
    CodeRow{RefusalCode::no_such_folder, "no_such_folder", "no such folder"},
    CodeRow{RefusalCode::not_readable, "not_readable", "not readable"},
    CodeRow{RefusalCode::not_absolute, "not_absolute", "not an absolute path"},
    CodeRow{RefusalCode::app_locked, "app_locked", kLockedText},
    CodeRow{RefusalCode::capture_overlap, "capture_overlap", ""},
    CodeRow{RefusalCode::capture_unsupported, "capture_unsupported", "unsupported"},
    CodeRow{RefusalCode::transfer_offline, "transfer_offline", ""},
    CodeRow{RefusalCode::transfer_read_only, "transfer_read_only", ""},
    CodeRow{RefusalCode::transfer_denied, "transfer_denied", ""},
    CodeRow{RefusalCode::transfer_full, "transfer_full", ""},
    CodeRow{RefusalCode::same_library, "same_library", ""},
};

constexpr const CodeRow& code_row(RefusalCode code) {
    for (const auto& row : code_rows)
        if (row.code == code)
            return row;
    return code_rows[0]; // unreachable: every code has its row (the contract test checks it)
}

constexpr std::string_view code_name(RefusalCode code) {
    return code_row(code).name;
}

// The fixed text of a code; empty for a code whose text varies.
constexpr std::string_view code_text(RefusalCode code) {
    return code_row(code).text;
}

// A failure as the page receives it: its display text and, where the page tells it apart, its
// code. A job of a command returns it where some of its failures are refusals with codes.
struct Failure {
    std::string message;
    std::optional<RefusalCode> code{};

    Failure() = default;
    Failure(std::string text) : message(std::move(text)) {}
    Failure(const char* text) : message(text) {}
    Failure(RefusalCode c, std::string text) : message(std::move(text)), code(c) {}
    // A refusal of a code with a fixed text.
    static Failure of(RefusalCode c) { return Failure(c, std::string(code_text(c))); }

    const std::string& text() const { return message; }
    friend bool operator==(const Failure&, const Failure&) = default;
};

} // namespace kesta::app
