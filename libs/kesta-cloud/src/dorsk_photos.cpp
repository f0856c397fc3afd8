// Announcing an album's photos to the Dorsk service, keeping its batch-upload offer, and
// confirming the uploaded photos.
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/links.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace kesta::cloud {

namespace {

constexpr std::size_t kMaxUpsert = 100;
// Upper limits on what an offer may ask for; accept_batch_offer lowers larger numbers to these and
// does not refuse the offer.
constexpr std::uint64_t kMaxBatchTickets = 16;
constexpr std::uint64_t kMaxBatchBytes = 64ull * 1024 * 1024;

bool is_put(std::string_view method) {
    // Setting bit 0x20 turns an ASCII capital into its small letter ('P' 0x50 becomes 'p' 0x70),
    // so "PUT", "put" and "Put" all match.
    return method.size() == 3 && (method[0] | 0x20) == 'p' && (method[1] | 0x20) == 'u' &&
           (method[2] | 0x20) == 't';
}

} // namespace

// Keeps the order and any duplicates of the ids; no ids give an empty array, not null.
json::Value ids_json(std::span<const std::string> ids) {
    json::Array out;
    out.reserve(ids.size());
    for (const std::string& id : ids)
        out.emplace_back(id);
    return json::Value(std::move(out));
}

Result<std::vector<PhotoSlots>, CloudError> DorskClient::upsert_photos(std::string_view remote_id,
                                                                       std::span<const PhotoInput> photos,
                                                                       const std::atomic<bool>* cancel) {
    // Too many photos are refused, not split, so the caller has to send them in groups of at most
    // 100.
    if (photos.size() > kMaxUpsert)
        return fail(CloudError::InvalidData{fmt::format("tối đa {} ảnh mỗi lần", kMaxUpsert)});
    Call call;
    call.method = "PUT";
    call.path = album_path(remote_id) + "/photos";
    call.body = write_body(PhotoUpsertBody{std::vector<PhotoInput>(photos.begin(), photos.end())});
    call.cancel = cancel;
    auto reply = record_request<PhotoSlotsList>(std::move(call));
    if (!reply)
        return fail(std::move(reply.error()));
    accept_batch_offer(std::move(reply->upload_batch));
    return std::move(reply->photos);
}

// Stores an offer only after checking it, and clears the stored one when the new one is missing or
// refused, so an old offer never outlives a newer reply. The checks run before the lock is taken,
// which keeps batch_mutex_ free while the paired server is read.
void DorskClient::accept_batch_offer(std::optional<UploadBatch> offer) {
    const auto accepted = [&]() -> bool {
        // The first test guards the later uses of `offer`. A batch of fewer than two tickets or of
        // zero bytes is refused before the server is looked up.
        if (!offer || !is_put(offer->method) || offer->max_tickets.value < 2 || offer->max_bytes == 0)
            return false;
        auto server = paired_server();
        if (!server)
            return false;
        auto under =
            check_under_server(*server, offer->url, "địa chỉ tải gộp không thuộc máy chủ đã ghép đôi",
                               "/api/v1/studio/uploads/");
        // The address must end right after "batch" below the uploads path; anything more or less
        // is refused.
        return under && under->rest == "batch";
    }();
    if (accepted) {
        // An offer of 40 tickets and 100 MiB is kept as 16 tickets and 64 MiB, while smaller
        // numbers stay as they are.
        offer->max_tickets.value = std::min(offer->max_tickets.value, kMaxBatchTickets);
        offer->max_bytes = std::min(offer->max_bytes, kMaxBatchBytes);
    } else {
        offer.reset();
    }
    std::lock_guard lock(batch_mutex_);
    batch_offer_ = std::move(offer);
}

// Returns a copy made under the lock, so the caller can go on using it after another thread
// replaces or drops the stored offer.
std::optional<UploadBatch> DorskClient::batch_offer() {
    std::lock_guard lock(batch_mutex_);
    return batch_offer_;
}

void DorskClient::drop_batch_offer() {
    std::lock_guard lock(batch_mutex_);
    batch_offer_.reset();
}

Result<std::vector<PhotoReady>, CloudError> DorskClient::confirm(std::string_view remote_id,
                                                                 std::span<const std::string> photo_ids,
                                                                 const std::atomic<bool>* cancel) {
    return confirm_chunks<PhotoReadyList>(album_path(remote_id) + "/photos/confirm", photo_ids, cancel);
}

} // namespace kesta::cloud
