/*
 * Turns queued photo requests into JPEG previews, emits them as events and collects a hash, time
 * and aspect per photo. Both thumb_pass overloads drain a channel and hand each request to
 * thumb_one: one in the calling thread, the other through a background pool whose workers share
 * one list under a mutex. A request whose preview fails to decode yields neither event nor list
 * entry.
 */
#include "ingest/thumbs.hpp"

#include "ingest/events.hpp"

#include "kesta/base/base64.hpp"
#include "kesta/base/pool.hpp"
#include "kesta/base/processors.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/decode/dispatch.hpp"
#include "kesta/decode/phash.hpp"
#include "kesta/decode/thumb.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace kesta::app::ingest {

namespace {

std::string path_text(const std::filesystem::path& p) {
    return utf8::lossy(p.native());
}

} // namespace

std::optional<std::pair<std::string, ::kesta::ingest::burst::Shot>>
thumb_one(const IngestEvents* events, const std::string& root, const ThumbRequest& request) {
    // One decode serves the event and the hash.
    auto preview = decode::decode_preview(request.path.string(), kThumbSide, decode::PreviewMode::Thumbnail);
    if (!preview)
        return std::nullopt;
    ::kesta::ingest::burst::Shot shot;
    // A preview that cannot be hashed still counts: the shot keeps its default hash and the event
    // goes out all the same.
    if (auto hash = decode::phash::phash_jpeg(preview->jpeg))
        shot.hash = *hash;
    shot.time_ms = request.time_ms;
    // 240 by 160 gives 1.5; a height of 0 gives 0 instead of a division by zero.
    shot.aspect = preview->height == 0
                      ? 0.0f
                      : static_cast<float>(preview->width) / static_cast<float>(preview->height);
    if (events) {
        const auto name = request.path.filename();
        events->thumb.emit(ThumbEvent{root, request.rel, name.empty() ? std::string() : path_text(name),
                                      data_url_jpeg(preview->jpeg), path_text(request.path), request.stars,
                                      request.time_ms});
    }
    // The key is the path's own string, while the event carries UTF-8 text with invalid bytes
    // replaced, so the two can differ for one file.
    return std::pair{request.path.string(), shot};
}

ShotList thumb_pass(const IngestEvents* events, const std::string& root, Receiver<ThumbRequest> requests) {
    ShotList shots;
    while (auto request = requests.recv()) {
        if (auto shot = thumb_one(events, root, *request))
            shots.push_back(std::move(*shot));
    }
    return shots;
}

ShotList thumb_pass(const IngestEvents* events, const std::string& root, Receiver<ThumbRequest> requests,
                    std::size_t threads, std::stop_token stop,
                    const std::function<void(const std::string& rel)>& before) {
    // Both outlive the inner block because the workers reach them by reference; the pool has to
    // end before the list is returned.
    std::mutex mu;
    ShotList shots;
    {
        // Niced: the decodes yield to the copy and to the window, and use what they leave idle.
        auto pool = ThreadPool::start(
            std::max<std::size_t>(threads, 1),
            [](std::size_t i) { return fmt::format("ingest-thumb-{}", i); },
            ThreadPool::Priority::Background);
        if (!pool)
            return thumb_pass(events, root, std::move(requests));
        // Each request is moved into its task, since the loop variable is replaced on the next
        // turn.
        while (auto request = requests.recv()) {
            (*pool)->spawn([&, request = std::move(*request)] {
                // The App is ending: what is still queued is dropped, not decoded.
                if (stop.stop_requested())
                    return;
                if (before)
                    before(request.rel);
                // The decode runs without the lock, which covers just the append, so workers do
                // not wait for each other's decodes.
                if (auto shot = thumb_one(events, root, request)) {
                    std::lock_guard lock(mu);
                    shots.push_back(std::move(*shot));
                }
            });
        }
        // The pool's end lets every queued request finish, then joins its workers.
    }
    return shots;
}

std::size_t thumb_threads() {
    // 2 processors give 1, raised to 2; 6 give 3; 16 give 8, cut to 4.
    return std::clamp<std::size_t>(kesta::processor_count() / 2, 2, 4);
}

} // namespace kesta::app::ingest
