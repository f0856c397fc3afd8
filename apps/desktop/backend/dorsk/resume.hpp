#pragma once
// Albums whose job did not finish (the app quit, was killed, or left the library) are taken up
// again by the application itself, with or without a page: at start and after every library
// switch, the open library's unfinished albums get one job each, one after another, oldest first.
#include "kesta/base/json.hpp"
#include "kesta/dorsk/dorsk.hpp"

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <stop_token>
#include <string>
#include <vector>

namespace kesta::app::dorsk {

class DorskFeature;

// Still uploading (photos not ready, or all ready and the album not published yet), or published
// with zoom versions still to send (not all of them failed before). Never an album with failed
// photos (they wait for the studio's retry), one whose job the studio cancelled (in either pass:
// its retry takes it up again), a draft, or a closed or deleted one.
bool needs_finishing(const core::dorsk::DorskAlbum& album);
// Those of `albums` that need finishing, oldest first (by creation time, then id).
std::vector<core::dorsk::DorskAlbum> albums_to_finish(std::vector<core::dorsk::DorskAlbum> albums);

// The payload of "dorsk://resumed": an album whose job the application started on its own.
struct ResumedAlbum {
    std::int64_t album_local_id = 0;
    std::string title;
    std::int64_t total = 0; // its photos
};

// One thread "dorsk-resume" of the feature, started on the first ask, waiting between asks. A
// sweep ends at the first album whose job was cancelled (by the studio, or by a switch), once the
// studio has cancelled any job since the ask (one it waited for too), when the pairing cannot be
// read, or when a later ask supersedes it.
class Resumer {
public:
    explicit Resumer(DorskFeature& feature) : feature_(feature) {}
    Resumer(const Resumer&) = delete;
    Resumer& operator=(const Resumer&) = delete;

    // Never waits. A failed thread start is logged; the next ask tries again.
    void ask();

private:
    void loop(std::stop_token stop);
    void sweep(const std::stop_token& stop, std::uint64_t asked);
    bool superseded(const std::stop_token& stop, std::uint64_t asked);
    // Until no job holds the slot; false when a stop was asked for first.
    bool slot_free(const std::stop_token& stop);
    // True once the studio has cancelled a job since the last ask.
    bool studio_cancelled();

    DorskFeature& feature_;
    std::mutex mu_;
    std::condition_variable_any cv_;
    std::uint64_t asked_ = 0;
    std::uint64_t cancels_at_ask_ = 0;
    bool started_ = false;
};

} // namespace kesta::app::dorsk

namespace kesta::json {

template <>
struct Record<app::dorsk::ResumedAlbum> {
    using R = app::dorsk::ResumedAlbum;
    static constexpr std::string_view name = "ResumedAlbum";
    static constexpr auto fields =
        StaticList{req("albumLocalId", &R::album_local_id), req("title", &R::title), req("total", &R::total)};
};

} // namespace kesta::json
