#include "ingest/thumbs.hpp"

#include "road/emitters.hpp"

#include "kesta/base/base64.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/decode/dispatch.hpp"
#include "kesta/decode/phash.hpp"
#include "kesta/decode/thumb.hpp"

namespace kesta::app::ingest {

namespace {

std::string path_text(const std::filesystem::path& p) {
    return utf8::lossy(p.native());
}

} // namespace

std::optional<std::pair<std::string, ::kesta::ingest::burst::Shot>>
thumb_one(const App* app, const std::string& root, const ThumbRequest& request) {
    // One decode serves the event and the hash.
    auto preview = decode::decode_preview(request.path.string(), kThumbSide, decode::PreviewMode::Thumbnail);
    if (!preview)
        return std::nullopt;
    ::kesta::ingest::burst::Shot shot;
    if (auto hash = decode::phash::phash_jpeg(preview->jpeg))
        shot.hash = *hash;
    shot.time_ms = request.time_ms;
    shot.aspect = preview->height == 0
                      ? 0.0f
                      : static_cast<float>(preview->width) / static_cast<float>(preview->height);
    if (app) {
        const auto name = request.path.filename();
        emit_record(*app, kThumbEvent,
                    ThumbEvent{root, request.rel, name.empty() ? std::string() : path_text(name),
                               data_url_jpeg(preview->jpeg), path_text(request.path), request.stars,
                               request.time_ms});
    }
    return std::pair{request.path.string(), shot};
}

ShotList thumb_pass(const App* app, const std::string& root, Receiver<ThumbRequest> requests) {
    ShotList shots;
    while (auto request = requests.recv()) {
        if (auto shot = thumb_one(app, root, *request))
            shots.push_back(std::move(*shot));
    }
    return shots;
}

} // namespace kesta::app::ingest
