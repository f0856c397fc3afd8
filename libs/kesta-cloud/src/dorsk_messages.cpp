// An album's conversation on the Dorsk service: reading it, posting the studio's message and
// marking the client's messages read.
#include "kesta/base/utf8.hpp"
#include "kesta/cloud/dorsk_client.hpp"

namespace kesta::cloud {

namespace {

constexpr std::size_t kMaxMessageChars = 2000;

} // namespace

// Characters, not bytes: a Vietnamese letter is two or three bytes and counts once.
bool message_fits(std::string_view text) {
    return !text.empty() && utf8::scalar_count(text) <= kMaxMessageChars;
}

Result<MessageList, CloudError> DorskClient::messages(std::string_view remote_id,
                                                      std::optional<std::string_view> after) {
    Call call;
    call.path = album_path(remote_id) + "/messages";
    if (after && !after->empty())
        call.path += "?after=" + form_encode(*after);
    return record_request<MessageList>(std::move(call));
}

Result<Message, CloudError> DorskClient::post_message(std::string_view remote_id, std::string_view text,
                                                      std::optional<std::string_view> photo_id) {
    const std::string_view trimmed = utf8::trim(text);
    if (!message_fits(trimmed))
        return fail(CloudError::InvalidData{std::string(kMessageLength)});
    PostMessageBody body;
    if (photo_id)
        body.photo_id = std::string(*photo_id);
    body.text = std::string(trimmed);
    Call call;
    call.method = "POST";
    call.path = album_path(remote_id) + "/messages";
    call.body = write_body(body);
    // Limited: a message that may have arrived is not posted twice.
    call.retry = Retry::Limited;
    return record_request<Message>(std::move(call));
}

Result<void, CloudError> DorskClient::mark_read(std::string_view remote_id, std::string_view up_to) {
    Call call;
    call.method = "POST";
    call.path = album_path(remote_id) + "/messages/read";
    call.body = write_body(MarkReadBody{std::string(up_to)});
    // A 204 and any JSON body alike; an empty body with another status is the contract error.
    auto reply = json_request(std::move(call));
    if (!reply)
        return fail(std::move(reply.error()));
    return {};
}

} // namespace kesta::cloud
