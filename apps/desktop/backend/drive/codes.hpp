#pragma once
// Google Drive's refusal codes: a sign-in is pending, an upload holds the slot; not signed in; the
// folder name empty or unusable; nothing to upload; no address to share with; a subfolder that
// cannot be made; an upload request the application could not read; an address that is not an
// e-mail address; Google's answers (an error status, no answer, a reply that cannot be read; the
// sign-in expired or revoked, refused, or not finished in time); no rest of that upload to send;
// an upload of another library; a file of the upload that is no longer there, and an upload that
// had nothing left to send. A code with a text answers it as its whole text.
#include "road/refusal.hpp"

#include <array>

namespace kesta::app::drive_codes {

inline constexpr Code auth_busy = code<"drive_auth_busy", "drive-auth-busy">;
inline constexpr Code busy = code<"drive_busy", "drive-busy">;
inline constexpr Code not_signed_in = code<"drive_not_signed_in", "drive-not-signed-in">;
inline constexpr Code empty_name = code<"drive_empty_name", "drive-empty-name">;
inline constexpr Code bad_name = code<"drive_bad_name", "drive-bad-name">;
inline constexpr Code no_photos = code<"drive_no_photos", "drive-no-photos">;
inline constexpr Code no_emails = code<"drive_no_emails", "drive-no-emails">;
inline constexpr Code bad_subfolder = code<"drive_bad_subfolder">;
inline constexpr Code bad_input = code<"drive_bad_input">;
inline constexpr Code bad_email = code<"drive_bad_email">;
inline constexpr Code http = code<"drive_http">;
inline constexpr Code network = code<"drive_network">;
inline constexpr Code bad_reply = code<"drive_bad_reply">;
inline constexpr Code sign_in_expired = code<"drive_sign_in_expired">;
inline constexpr Code auth_refused = code<"drive_auth_refused">;
inline constexpr Code auth_timeout = code<"drive_auth_timeout">;
inline constexpr Code nothing_to_resume = code<"drive_nothing_to_resume", "drive-nothing-to-resume">;
inline constexpr Code file_gone = code<"drive_file_gone">;
inline constexpr Code nothing_sent = code<"drive_nothing_sent">;
inline constexpr Code resume_library = code<"drive_resume_library", "drive-resume-library">;

// Every code, for the page's list: an upload's and a sign-in's end carry some that no command
// refuses with.
inline constexpr std::array all{
    auth_busy,     busy,         not_signed_in,     empty_name,     bad_name,  no_photos,   no_emails,
    bad_subfolder, bad_input,    bad_email,         http,           network,   bad_reply,   sign_in_expired,
    auth_refused,  auth_timeout, nothing_to_resume, resume_library, file_gone, nothing_sent};

} // namespace kesta::app::drive_codes
