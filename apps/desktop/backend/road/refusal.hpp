#pragma once
// Refusal codes: stable, machine-readable names of the refusals that the page reacts to. A code
// travels beside the display text ({"ok":false,"error":"<text>","code":"<code>"}), never
// instead of it; the page compares codes, so a text may change its words or its language without
// the page noticing. The code that refuses names the code where it refuses (Responder::refuse, a
// job's Failure, a family's table from its error kinds); no text is ever read back into a code.
//
// A feature declares its own codes beside its contracts (`code<…>` below); the
// road's table below holds the road's, those of the library's families and those of the features
// that still keep theirs here. The page's list is gathered from both (web-host/contract_module).
#include "kesta/base/product.hpp"

#include <array>
#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kesta::app {

// The road's table, by name.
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
    // A path typed for a folder names something else; names nothing; cannot be read; is not
    // absolute.
    not_a_folder,
    no_such_folder,
    not_readable,
    not_absolute,
    // The application is locked.
    app_locked,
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
    CodeRow{RefusalCode::not_a_folder, "not_a_folder", "not a folder"},
    CodeRow{RefusalCode::no_such_folder, "no_such_folder", "no such folder"},
    CodeRow{RefusalCode::not_readable, "not_readable", "not readable"},
    CodeRow{RefusalCode::not_absolute, "not_absolute", "not an absolute path"},
    CodeRow{RefusalCode::app_locked, "app_locked", kLockedText},
    CodeRow{RefusalCode::transfer_offline, "transfer_offline", ""},
    CodeRow{RefusalCode::transfer_read_only, "transfer_read_only", ""},
    CodeRow{RefusalCode::transfer_denied, "transfer_denied", ""},
    CodeRow{RefusalCode::transfer_full, "transfer_full", ""},
    CodeRow{RefusalCode::same_library, "same_library", ""},
};

constexpr const CodeRow& code_row(RefusalCode code) {
    return code_rows[static_cast<std::size_t>(code)];
}

consteval bool rows_in_table_order() {
    for (std::size_t i = 0; i < code_rows.size(); ++i)
        if (static_cast<std::size_t>(code_rows[i].code) != i)
            return false;
    return true;
}
static_assert(rows_in_table_order(), "code_rows holds each RefusalCode at its own index");

// A code a feature declares: its name and, where it never varies, its text.
struct OwnCode {
    std::string_view name;
    std::string_view text;
};

namespace detail {
// A text as a template argument.
template <std::size_t N>
struct CodeText {
    char chars[N]{};
    consteval CodeText(const char (&s)[N]) {
        for (std::size_t i = 0; i < N; ++i)
            chars[i] = s[i];
    }
    constexpr std::string_view view() const { return {chars, N - 1}; }
};
template <CodeText Name, CodeText Text>
inline constexpr OwnCode own_code{Name.view(), Text.view()};
} // namespace detail

// A refusal code of either kind, as responders, failures and contracts carry it. Its members are
// public only so that a code can be a template argument (refusals<…>); read it through name()
// and text(). Two codes are the same code when their names are.
struct Code {
    RefusalCode road{};
    const OwnCode* own = nullptr;

    constexpr Code() = default;
    constexpr Code(RefusalCode c) : road(c) {}
    constexpr explicit Code(const OwnCode& c) : own(&c) {}

    constexpr std::string_view name() const { return own ? own->name : code_row(road).name; }
    // The fixed text; empty for a code whose text varies.
    constexpr std::string_view text() const { return own ? own->text : code_row(road).text; }
    // True for a code of the road's table.
    constexpr bool in_road_table() const { return own == nullptr; }

    friend constexpr bool operator==(const Code& a, const Code& b) { return a.name() == b.name(); }
};

// A feature's code, in its folder: `inline constexpr Code busy = code<…>;`, its name, then its
// fixed text if it has one.
template <detail::CodeText Name, detail::CodeText Text = "">
inline constexpr Code code{detail::own_code<Name, Text>};

// For test messages.
std::ostream& operator<<(std::ostream& out, const Code& c);

constexpr std::string_view code_name(Code code) {
    return code.name();
}

// The fixed text of a code; empty for a code whose text varies.
constexpr std::string_view code_text(Code code) {
    return code.text();
}

// A failure as the page receives it: its display text and, where the page tells it apart, its
// code. A job of a command returns it where some of its failures are refusals with codes.
struct Failure {
    std::string message;
    std::optional<Code> code{};

    Failure() = default;
    Failure(std::string text) : message(std::move(text)) {}
    Failure(const char* text) : message(text) {}
    Failure(Code c, std::string text) : message(std::move(text)), code(c) {}
    // A refusal of a code with a fixed text.
    static Failure of(Code c) { return Failure(c, std::string(c.text())); }

    const std::string& text() const { return message; }
    friend bool operator==(const Failure&, const Failure&) = default;
};

} // namespace kesta::app
