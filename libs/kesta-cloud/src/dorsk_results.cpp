// The review traffic of the Dorsk service: an album's results, the studio's change feed and the
// studio's stars.
#include "kesta/cloud/dorsk_client.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kesta::cloud {

namespace {

constexpr std::size_t kStarsBatch = 500;

} // namespace

Result<Results, CloudError> DorskClient::results(std::string_view remote_id, std::int64_t since) {
    Call call;
    call.path = fmt::format("{}/results?since={}", album_path(remote_id), since < 1 ? 0 : since);
    return record_request<Results>(std::move(call));
}

Result<Changes, CloudError> DorskClient::changes(std::optional<std::string_view> cursor) {
    Call call;
    call.path = "/studio/changes";
    // A 429 starts the poller's own pause at once instead of eight waits here.
    call.retry = Retry::Poll;
    if (cursor && !cursor->empty())
        call.path += "?since=" + form_encode(*cursor);
    return record_request<Changes>(std::move(call));
}

Result<std::uint64_t, CloudError> DorskClient::set_stars(std::string_view remote_id,
                                                         std::span<const StarItem> entries,
                                                         const std::atomic<bool>* cancel) {
    for (const StarItem& e : entries)
        if (e.stars < 0 || e.stars > 5 || e.kesta_item_id < 0)
            return fail(CloudError::InvalidData{"sao studio phải từ 0 đến 5"});
    const std::string path = album_path(remote_id) + "/stars";
    std::uint64_t updated = 0;
    for (std::size_t at = 0; at < entries.size(); at += kStarsBatch) {
        const auto batch = entries.subspan(at, std::min(kStarsBatch, entries.size() - at));
        StarsBody body{std::vector<StarItem>(batch.begin(), batch.end())};
        // A failed batch ends the call; the ones before it stay applied on the service.
        auto reply = value_request("PATCH", path, write_body(body), cancel);
        if (!reply)
            return fail(std::move(reply.error()));
        updated += stars_updated(*reply);
    }
    return updated;
}

} // namespace kesta::cloud
