// The final review on the Dorsk service: finished photos registered and confirmed, the round sent,
// the delivery recorded, evidence pictures fetched, and the review's state, reopening and log.
#include "kesta/base/ascii.hpp"
#include "kesta/base/url.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/links.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>

namespace kesta::cloud {

namespace {

constexpr std::size_t kMaxFinalUpsert = 100;
constexpr std::size_t kMaxNoteChars = 500;
constexpr std::size_t kMaxEvidence = 4 * 1024 * 1024;

// Counts Unicode characters of the note as given, spaces included, so 500 accented letters fit
// although they take more than 500 bytes.
bool note_fits(std::string_view note) {
    return utf8::scalar_count(note) <= kMaxNoteChars;
}

bool is_jpeg(std::optional<std::string_view> content_type) {
    if (!content_type)
        return false;
    std::string_view type = *content_type;
    // Cuts off parameters, so "image/jpeg; q=1" still matches. Without a semicolon find returns
    // npos and the whole text is kept.
    type = type.substr(0, type.find(';'));
    return ascii_iequals(type, "image/jpeg");
}

} // namespace

// Refuses the whole call before anything is sent when there are more than 100 photos or one note
// is too long. Larger sets must be divided by the caller: 230 photos need three calls.
Result<std::vector<FinalSlots>, CloudError>
DorskClient::final_upsert(std::string_view remote_id, std::span<const FinalPhotoInput> photos) {
    if (photos.size() > kMaxFinalUpsert)
        return fail(CloudError::InvalidData{fmt::format("tối đa {} ảnh mỗi lần", kMaxFinalUpsert)});
    for (const FinalPhotoInput& photo : photos)
        if (!note_fits(photo.note))
            return fail(CloudError::InvalidData{"ghi chú cho khách tối đa 500 ký tự"});
    Call call;
    call.method = "PUT";
    call.path = album_path(remote_id) + "/final/photos";
    call.body = write_body(FinalUpsertBody{std::vector<FinalPhotoInput>(photos.begin(), photos.end())});
    auto reply = record_request<FinalSlotsList>(std::move(call));
    if (!reply)
        return fail(std::move(reply.error()));
    // The offer goes into the same place that upsert_photos fills, so it replaces the earlier one,
    // and a reply without an offer clears it. Only upload_batch is moved out here; the photos are
    // still intact for the return.
    accept_batch_offer(std::move(reply->upload_batch));
    return std::move(reply->photos);
}

Result<std::vector<FinalReady>, CloudError>
DorskClient::final_confirm(std::string_view remote_id, std::span<const std::string> photo_ids) {
    return confirm_chunks<FinalReadyList>(album_path(remote_id) + "/final/confirm", photo_ids);
}

Result<FinalSent, CloudError> DorskClient::final_send(std::string_view remote_id,
                                                      std::optional<std::span<const std::string>> photo_ids,
                                                      std::optional<std::string_view> message) {
    // Optional parts are left out, not sent as null. A blank message is dropped, while an empty
    // but present id list is sent as [], which differs from no list at all. With neither part the
    // body is {}.
    json::Object body;
    if (message) {
        const std::string_view trimmed = utf8::trim(*message);
        if (!trimmed.empty())
            body.emplace("message", json::Value(std::string(trimmed)));
    }
    if (photo_ids)
        body.emplace("photoIds", ids_json(*photo_ids));
    Call call;
    call.method = "POST";
    call.path = album_path(remote_id) + "/final/send";
    call.body = json::write_value(json::Value(std::move(body)));
    // Limited: a round that may have opened is not opened twice.
    call.retry = Retry::Limited;
    auto sent = record_request<FinalSent>(std::move(call));
    if (!sent)
        return fail(std::move(sent.error()));
    // Read again: a move followed meanwhile is the server the link must name.
    auto server = paired_server();
    if (!server)
        return fail(std::move(server.error()));
    // The round has been sent by the time the link is checked. An error from here withholds the
    // link but does not take the round back, so a caller should not read it as "nothing was sent".
    auto link = check_client_link(*server, sent->url);
    if (!link)
        return fail(std::move(link.error()));
    return std::move(*sent);
}

Result<Delivery, CloudError> DorskClient::set_delivery(std::string_view remote_id, std::string_view link,
                                                       std::string_view scope, std::int64_t files,
                                                       std::int64_t bytes) {
    const std::string& drive_host = config_.drive_web_host;
    auto parsed = url::parse(link);
    // The host must equal the configured one exactly, so a subdomain is refused. A user name,
    // password or port in the link is refused as well, even when the host is right. A link that
    // does not parse fails the same way.
    const bool on_drive = parsed && parsed->scheme() == "https" && parsed->host() == drive_host &&
                          parsed->username().empty() && parsed->password().empty() && !parsed->port();
    if (!on_drive)
        return fail(CloudError::InvalidData{fmt::format("link giao file phải là https://{}/…", drive_host)});
    // Only these two exact spellings pass; case and surrounding spaces are not adjusted.
    if (scope != "final" && scope != "final+originals")
        return fail(CloudError::InvalidData{"phạm vi giao file chỉ nhận final hoặc final+originals"});
    Call call;
    call.method = "PUT";
    call.path = album_path(remote_id) + "/delivery";
    // The link as the caller wrote it, not the parser's form.
    call.body = write_body(DeliveryBody{std::string(link), std::string(scope), files, bytes});
    return record_request<Delivery>(std::move(call));
}

Result<std::vector<std::uint8_t>, CloudError>
DorskClient::final_evidence(std::string_view remote_id, std::string_view photo_id, std::int64_t version) {
    Call call;
    // The photo id is encoded so that a slash or question mark in it stays part of the id and
    // cannot change the path. A negative version is sent as 0.
    call.path = fmt::format("{}/final/photos/{}/versions/{}/evidence", album_path(remote_id),
                            form_encode(photo_id), std::max<std::int64_t>(version, 0));
    call.accept = "image/jpeg";
    // The upload form: a 503 is repeated whatever its code, and a moved server is never followed
    // for a picture.
    call.retry = Retry::Upload;
    // One byte past the cap tells an oversized picture from one of exactly 4 MiB.
    call.reply_cap = kMaxEvidence;
    auto response = send(std::move(call));
    if (!response)
        return fail(std::move(response.error()));
    // The type is judged from the header before the body is taken, so an answer of another kind is
    // refused by its type whatever its size. A missing header counts as not JPEG.
    if (!is_jpeg(response->header("Content-Type")))
        return fail(CloudError::InvalidData{"ảnh bằng chứng không phải JPEG"});
    // Must come before the bytes are used: a reply over the cap would otherwise be handed on as if
    // it were the full picture.
    if (response->over_cap)
        return fail(CloudError::InvalidData{"ảnh bằng chứng quá lớn"});
    // Taking the bytes can still fail after a good status and header; that is reported as a
    // network error, not as bad data.
    auto body = std::move(*response).bytes();
    if (!body)
        return fail(CloudError::Network{"đọc ảnh bằng chứng lỗi: " + body.error()});
    return std::vector<std::uint8_t>(body->begin(), body->end());
}

Result<StudioFinal, CloudError> DorskClient::final_get(std::string_view remote_id) {
    Call call;
    call.path = album_path(remote_id) + "/final";
    return record_request<StudioFinal>(std::move(call));
}

// The result is returned as the service gave it; unlike final_send, no link is checked here.
Result<Reopened, CloudError> DorskClient::final_reopen(std::string_view remote_id,
                                                       std::optional<std::string_view> message) {
    Call call;
    call.method = "POST";
    call.path = album_path(remote_id) + "/final/reopen";
    call.body = write_body(reopen_body(message));
    // Limited: a reopening that may have happened is not repeated.
    call.retry = Retry::Limited;
    return record_request<Reopened>(std::move(call));
}

Result<FinalLog, CloudError> DorskClient::final_log(std::string_view remote_id, std::int64_t after) {
    Call call;
    // A negative position is raised to 0, so -5 asks for "after=0".
    call.path = fmt::format("{}/final/log?after={}", album_path(remote_id), std::max<std::int64_t>(after, 0));
    return record_request<FinalLog>(std::move(call));
}

} // namespace kesta::cloud
