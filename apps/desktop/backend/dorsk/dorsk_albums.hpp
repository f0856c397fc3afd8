#pragma once
// The Dorsk album commands: making an album and its job (dorsk_create_album, dorsk_retry_failed,
// dorsk_cancel), publishing it, proposing a cover, and listing and looking after the albums
// (dorsk_albums, dorsk_album_items, dorsk_set_print_limit, dorsk_delete_album).
#include "library/state.hpp"
#include "road/refusal.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app {

class CommandRouter;

namespace dorsk {
class DorskFeature;
}

namespace dorsk_cmd {

// The clients' counts of an album from the last change poll.
struct AlbumLiveDto {
    std::int64_t hearts = 0;
    std::int64_t prints = 0;
    bool unsent = false; // the feed's revision is past the newest round the library holds
};

// One album as dorsk_albums lists it: the library's record, its checked client link, and what the
// command adds (code, job, live counts).
struct AlbumDto {
    std::int64_t id = 0;
    std::optional<std::string> remote_id;
    std::string server_url;
    std::string title;
    std::optional<std::string> slug;
    std::optional<std::string> url;
    json::Value settings;
    std::string status;
    std::int64_t last_seq = 0;
    std::optional<std::int64_t> last_sync_ms;
    std::int64_t created_ms = 0;
    std::optional<std::int64_t> published_ms;
    std::int64_t photo_count = 0;
    std::int64_t ready_count = 0;
    std::int64_t failed_count = 0;
    std::int64_t zoom_done_count = 0;
    std::int64_t zoom_failed_count = 0;
    std::vector<std::int64_t> cover_ids;
    std::optional<std::string> access_code;
    bool busy = false;
    std::optional<AlbumLiveDto> live;
    // The studio cancelled its job: nothing takes it up but the studio's retry.
    bool cancelled = false;
};

// The cover rule's score of one picture; only pictures with both sides above 0 are scored.
std::int64_t cover_score(std::int64_t rating, std::int64_t width, std::int64_t height);

// How the album commands start the album job: dorsk::spawn_job, unless the Dorsk feature is given
// one of these (tests answer a refusal here, or record the starts).
struct AlbumJobStart {
    std::function<Result<void, Failure>(dorsk::DorskFeature& feature, std::shared_ptr<LibCtx> ctx,
                                        std::int64_t album_id, bool zoom_only)>
        start;
};

} // namespace dorsk_cmd

// Declares and registers them in the Dorsk family (register_dorsk_commands calls it).
Result<void, std::string> register_dorsk_album_commands(CommandRouter& router, dorsk::DorskFeature& feature);

} // namespace kesta::app

namespace kesta::json {

template <>
struct Record<app::dorsk_cmd::AlbumLiveDto> {
    using R = app::dorsk_cmd::AlbumLiveDto;
    static constexpr std::string_view name = "AlbumLiveDto";
    static constexpr auto fields = StaticList{
        req("hearts", &R::hearts),
        req("prints", &R::prints),
        req("unsent", &R::unsent),
    };
};

template <>
struct Record<app::dorsk_cmd::AlbumDto> {
    using R = app::dorsk_cmd::AlbumDto;
    static constexpr std::string_view name = "AlbumDto";
    static constexpr auto fields = StaticList{
        req("id", &R::id),
        opt("remoteId", &R::remote_id),
        req("serverUrl", &R::server_url),
        req("title", &R::title),
        opt("slug", &R::slug),
        opt("url", &R::url),
        req("settings", &R::settings),
        req("status", &R::status),
        req("lastSeq", &R::last_seq),
        opt("lastSyncMs", &R::last_sync_ms),
        req("createdMs", &R::created_ms),
        opt("publishedMs", &R::published_ms),
        req("photoCount", &R::photo_count),
        req("readyCount", &R::ready_count),
        req("failedCount", &R::failed_count),
        req("zoomDoneCount", &R::zoom_done_count),
        req("zoomFailedCount", &R::zoom_failed_count),
        req("coverIds", &R::cover_ids),
        opt("accessCode", &R::access_code),
        req("busy", &R::busy),
        opt("live", &R::live),
        req("cancelled", &R::cancelled),
    };
};

} // namespace kesta::json
