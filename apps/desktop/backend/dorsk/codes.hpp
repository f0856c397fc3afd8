#pragma once
// Album access codes: one keychain item per album, keyed so that a later album reusing an id (or
// an album of another library) never meets an old code, with the answers of this run kept in the
// Dorsk state; and the album request split into the stored settings and the code.
#include "dorsk/state.hpp"
#include "road/refusal.hpp"

#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/base/secret_string.hpp"
#include "kesta/cloud/dorsk_command_records.hpp"
#include "kesta/cloud/error.hpp"
#include "kesta/dorsk/dorsk.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kesta::app::dorsk {

// "{library key}/{album id}/{created_ms}".
std::string code_key(std::string_view lib_key, std::int64_t album_id, std::int64_t created_ms);

// The album's code, or none; never fails. A stored code or a missing item is kept; a failed read
// is not, so a passing keychain fault does not hide the code for the rest of the run.
std::optional<SecretString> album_code(Dorsk& state, std::string_view key);

// Writes the keychain first (a blank or absent code removes the item) and only then the kept
// answer (the trimmed code, or none).
Result<void, cloud::CloudError> set_album_code(Dorsk& state, std::string_view key,
                                               std::optional<std::string_view> code);

// set_album_code under the album's key; the failure's display text.
Result<void, Failure> apply_album_code(Dorsk& state, std::string_view lib_key,
                                       std::optional<std::string_view> code, core::dorsk::DorskAlbum album);

struct SplitRequest {
    json::Value settings;
    std::optional<std::string> code; // as given, untrimmed
};

// The settings document the library stores, and the code that goes to the keychain instead.
Result<SplitRequest, Failure> split_code(const cloud::CreateRequest& request);

} // namespace kesta::app::dorsk
