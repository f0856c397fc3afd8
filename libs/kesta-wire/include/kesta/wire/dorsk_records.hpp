#pragma once
// The JSON forms of the Dorsk album commands' answers: the album record under its interface names
// (the access code is added by the album commands from the keychain, never by the store) and the
// summary of an album's newest round. Answers never leave a key out: none is written as null.
#include "kesta/base/json.hpp"
#include "kesta/dorsk/dorsk.hpp"

namespace kesta::json {

template <>
struct Record<core::dorsk::DorskSubmissionSummary> {
    using T = core::dorsk::DorskSubmissionSummary;
    static constexpr std::string_view name = "DorskSubmissionSummary";
    static constexpr auto fields = StaticList{
        opt("client", &T::client),
        req("seq", &T::seq),
        req("submittedAt", &T::submitted_at),
        req("rounds", &T::rounds),
        req("picked", &T::picked),
        req("notes", &T::notes),
        req("regions", &T::regions),
        req("regionPhotos", &T::region_photos),
        req("generalNote", &T::general_note),
    };
};

template <>
struct Record<core::dorsk::DorskAlbum> {
    using T = core::dorsk::DorskAlbum;
    static constexpr std::string_view name = "DorskAlbum";
    static constexpr auto fields = StaticList{
        req("id", &T::id),
        opt("remoteId", &T::remote_id),
        req("serverUrl", &T::server_url),
        req("title", &T::title),
        opt("slug", &T::slug),
        opt("url", &T::url),
        req("settings", &T::settings),
        req("status", &T::status),
        req("lastSeq", &T::last_seq),
        opt("lastSyncMs", &T::last_sync_ms),
        req("createdMs", &T::created_ms),
        opt("publishedMs", &T::published_ms),
        req("photoCount", &T::photo_count),
        req("readyCount", &T::ready_count),
        req("failedCount", &T::failed_count),
        req("zoomDoneCount", &T::zoom_done_count),
        req("zoomFailedCount", &T::zoom_failed_count),
        req("coverIds", &T::cover_ids),
    };
};

} // namespace kesta::json
