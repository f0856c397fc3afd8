/*
 * Keeps each album's access code in step between the keychain store and a map in the Dorsk state
 * that spares repeated reads. Lookups try the map first and fill it from the store; writes go to
 * the store first and then to the map. The map is guarded by its own mutex, held only for map
 * access and not during store calls.
 */
#include "dorsk/codes.hpp"

#include "dorsk/errors.hpp"

#include "kesta/base/utf8.hpp"
#include "kesta/cloud/store.hpp"

#include <mutex>
#include <utility>

namespace kesta::app::dorsk {

namespace {

cloud::AccessCodes codes_of(const Dorsk& state) {
    return state.access_codes ? *state.access_codes : cloud::AccessCodes::system();
}

// A kept empty optional is an answer in itself: the album is known to have no code, and album_code
// returns that without asking the store again.
void keep(Dorsk& state, std::string_view key, std::optional<SecretString> code) {
    std::lock_guard lock(state.codes_mu);
    auto it = state.codes.find(key);
    if (it == state.codes.end())
        state.codes.emplace(std::string(key), std::move(code));
    else
        it->second = std::move(code); // SecretString wipes the bytes it gives up
}

} // namespace

std::string code_key(std::string_view lib_key, std::int64_t album_id, std::int64_t created_ms) {
    return std::string(lib_key) + "/" + std::to_string(album_id) + "/" + std::to_string(created_ms);
}

std::optional<SecretString> album_code(Dorsk& state, std::string_view key) {
    {
        std::lock_guard lock(state.codes_mu);
        if (auto it = state.codes.find(key); it != state.codes.end())
            return it->second;
    }
    auto read = codes_of(state).get(key);
    if (!read)
        return std::nullopt;
    std::optional<SecretString> code = std::move(*read);
    // An item stored with empty text counts as no code, and is kept as such.
    if (code && code->empty())
        code.reset();
    keep(state, key, code);
    return code;
}

Result<void, cloud::CloudError> set_album_code(Dorsk& state, std::string_view key,
                                               std::optional<std::string_view> code) {
    // This is a view into the caller's text, so nothing is copied until the code is kept below.
    std::optional<std::string_view> trimmed;
    if (code && !utf8::trim(*code).empty())
        trimmed = utf8::trim(*code);
    // Returning here leaves the earlier kept answer in place, still matching the store that was
    // not written.
    if (auto r = codes_of(state).set(key, trimmed); !r)
        return fail(std::move(r.error()));
    keep(state, key, trimmed ? std::optional<SecretString>(SecretString(*trimmed)) : std::nullopt);
    return {};
}

Result<void, Failure> apply_album_code(Dorsk& state, std::string_view lib_key,
                                       std::optional<std::string_view> code, core::dorsk::DorskAlbum album) {
    auto r = set_album_code(state, code_key(lib_key, album.id, album.created_ms), code);
    if (!r)
        return fail(dorsk::shown(r.error()));
    return {};
}

Result<SplitRequest, Failure> split_code(const cloud::CreateRequest& request) {
    // The image path ends up in a JSON document, whose text has to be valid Unicode, so a path
    // that is not is refused up front.
    if (request.watermark && request.watermark->image && !utf8::is_valid(*request.watermark->image))
        return fail(Failure("path contains invalid UTF-8 characters"));
    SplitRequest out;
    // The dereference relies on has_counted_code being true only when an access code is present.
    if (cloud::has_counted_code(request))
        out.code = *request.album.access_code;
    out.settings = cloud::album_settings(request);
    return out;
}

} // namespace kesta::app::dorsk
