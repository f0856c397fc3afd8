#pragma once
// Refusal codes: stable, machine-readable names of the refusals that the page reacts to. A code
// travels beside the display text ({"ok":false,"error":"<text>","code":"<code>"}), never
// instead of it; the page compares codes, so a text may change its words or its language without
// the page noticing. Commands keep answering their texts: the responder recognises the texts
// below and attaches the code, so no command spells a code and every refusal of one kind gets
// the same code whichever family sent it. Answers whose text is not below carry no code.
#include <array>
#include <optional>
#include <string_view>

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
};

// The refusals' texts where the road owns them.
inline constexpr std::string_view lib_switched_text = "Kho ảnh vừa đổi, thao tác bị huỷ";
inline constexpr std::string_view cancelled_text = "task: cancelled";

// How a text is recognised: the whole text; its start; or its last part, the text after the
// last ": " (a failure that names its item in front of it).
enum class TextMatch { Whole, Start, LastPart };

struct RefusalRow {
    RefusalCode code;
    std::string_view name; // what the page reads
    std::string_view text;
    TextMatch match;
};

inline constexpr std::array refusal_rows{
    RefusalRow{RefusalCode::lib_switched, "lib_switched", lib_switched_text, TextMatch::Whole},
    RefusalRow{RefusalCode::cancelled, "cancelled", cancelled_text, TextMatch::Whole},
    RefusalRow{RefusalCode::busy, "busy", "busy", TextMatch::Whole},
    RefusalRow{RefusalCode::not_found, "not_found", "không tìm thấy ảnh", TextMatch::Whole},
    // The store's NotFound ("not found: item 7").
    RefusalRow{RefusalCode::not_found, "not_found", "not found: ", TextMatch::Start},
    // "item 7: folder locked" of a job over several items.
    RefusalRow{RefusalCode::folder_locked, "folder_locked", "folder locked", TextMatch::LastPart},
    // The virtual-folder commands' "invalid argument: folderLocked" (and "vfolder 3: folderLocked").
    RefusalRow{RefusalCode::folder_locked, "folder_locked", "folderLocked", TextMatch::LastPart},
    RefusalRow{RefusalCode::dest_in_source, "dest_in_source", "dest-in-source", TextMatch::Whole},
    RefusalRow{RefusalCode::no_develop, "no_develop", "no-develop", TextMatch::Whole},
    RefusalRow{RefusalCode::too_large, "too_large",
               "unsupported: combine: result too large, lower the size or the number of pictures",
               TextMatch::Whole},
    RefusalRow{RefusalCode::wrong_password, "wrong_password", "wrong", TextMatch::Whole},
    RefusalRow{RefusalCode::empty_password, "empty_password", "empty", TextMatch::Whole},
    RefusalRow{RefusalCode::password_too_long, "password_too_long", "tooLong", TextMatch::Whole},
    RefusalRow{RefusalCode::ai_config_broken, "ai_config_broken", "ai-config-broken", TextMatch::Whole},
    RefusalRow{RefusalCode::ai_server_missing, "ai_server_missing", "ai-server-missing", TextMatch::Whole},
    RefusalRow{RefusalCode::ai_app_temporary, "ai_app_temporary", "ai-app-temporary", TextMatch::Whole},
    RefusalRow{RefusalCode::dorsk_busy, "dorsk_busy", "dorsk-busy", TextMatch::Whole},
    RefusalRow{RefusalCode::dorsk_invite_used, "dorsk_invite_used", "dorsk-invite-used", TextMatch::Whole},
    RefusalRow{RefusalCode::dorsk_invite_invalid, "dorsk_invite_invalid", "dorsk-invite-invalid",
               TextMatch::Whole},
    RefusalRow{RefusalCode::dorsk_invite_expired, "dorsk_invite_expired", "dorsk-invite-expired",
               TextMatch::Whole},
    RefusalRow{RefusalCode::dorsk_invite_revoked, "dorsk_invite_revoked", "dorsk-invite-revoked",
               TextMatch::Whole},
    RefusalRow{RefusalCode::dorsk_pair_rate_limited, "dorsk_pair_rate_limited", "dorsk-pair-rate-limited",
               TextMatch::Whole},
    RefusalRow{RefusalCode::dorsk_pair_name, "dorsk_pair_name", "dorsk-pair-name", TextMatch::Whole},
    RefusalRow{RefusalCode::dorsk_pair_keychain, "dorsk_pair_keychain", "dorsk-pair-keychain",
               TextMatch::Whole},
    RefusalRow{RefusalCode::dorsk_final_approved, "dorsk_final_approved", "dorsk-final-approved",
               TextMatch::Whole},
    RefusalRow{RefusalCode::dorsk_final_nothing, "dorsk_final_nothing", "dorsk-final-nothing",
               TextMatch::Whole},
    RefusalRow{RefusalCode::dorsk_final_not_ready, "dorsk_final_not_ready", "dorsk-final-not-ready",
               TextMatch::Whole},
    RefusalRow{RefusalCode::dorsk_final_not_approved, "dorsk_final_not_approved", "dorsk-final-not-approved",
               TextMatch::Whole},
    RefusalRow{RefusalCode::dorsk_final_no_evidence, "dorsk_final_no_evidence", "dorsk-final-no-evidence",
               TextMatch::Whole},
    RefusalRow{RefusalCode::drive_auth_busy, "drive_auth_busy", "drive-auth-busy", TextMatch::Whole},
    RefusalRow{RefusalCode::drive_busy, "drive_busy", "drive-busy", TextMatch::Whole},
    RefusalRow{RefusalCode::cull_busy, "cull_busy", "cull-busy", TextMatch::Whole},
    RefusalRow{RefusalCode::cull_pack_missing, "cull_pack_missing", "cull-pack-missing", TextMatch::Whole},
    RefusalRow{RefusalCode::cull_pack_damaged, "cull_pack_damaged", "cull-pack-damaged", TextMatch::Whole},
    RefusalRow{RefusalCode::cull_helper_failed, "cull_helper_failed", "cull-helper-failed", TextMatch::Whole},
    RefusalRow{RefusalCode::cull_failed, "cull_failed", "cull-failed", TextMatch::Whole},
};

constexpr std::string_view code_name(RefusalCode code) {
    for (const auto& row : refusal_rows)
        if (row.code == code)
            return row.name;
    return {};
}

// The code of a refusal text, or none for any other text.
constexpr std::optional<RefusalCode> refusal_of_text(std::string_view text) {
    for (const auto& row : refusal_rows) {
        switch (row.match) {
        case TextMatch::Whole:
            if (text == row.text)
                return row.code;
            break;
        case TextMatch::Start:
            if (text.starts_with(row.text))
                return row.code;
            break;
        case TextMatch::LastPart: {
            const auto cut = text.rfind(": ");
            if ((cut == std::string_view::npos ? text : text.substr(cut + 2)) == row.text)
                return row.code;
            break;
        }
        }
    }
    return std::nullopt;
}

} // namespace kesta::app
