// Album calls of the Dorsk service: create, read, change, delete and publish, and the client-link
// check every album answer passes before the caller sees it.
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/links.hpp"

namespace kesta::cloud {

// The album comes back with its link unchecked, so callers here pass the result to
// check_album_link before returning it.
Result<Album, CloudError> DorskClient::album_request(std::string_view method, std::string path,
                                                     std::optional<std::string> body, Retry retry,
                                                     const std::atomic<bool>* cancel) {
    Call call;
    call.method = method;
    call.path = std::move(path);
    call.body = std::move(body);
    call.retry = retry;
    call.cancel = cancel;
    return record_request<Album>(std::move(call));
}

// Hands the album back unchanged when its url and slug pass against the server paired at this
// moment. The server is read after the request, so a move recorded during the call is taken into
// account. Without a paired server the album is withheld and that error is returned.
Result<Album, CloudError> DorskClient::check_album_link(Album album) {
    auto server = paired_server();
    if (!server)
        return fail(std::move(server.error()));
    auto link = check_client_link(*server, album.url, album.slug);
    if (!link)
        return fail(std::move(link.error()));
    return album;
}

// A successful json_request may still carry no value. Here that becomes the empty-reply error, so
// a caller that gets a success can use the value without another test.
Result<json::Value, CloudError> DorskClient::value_request(std::string_view method, std::string path,
                                                           std::optional<std::string> body,
                                                           const std::atomic<bool>* cancel) {
    Call call;
    call.method = method;
    call.path = std::move(path);
    call.body = std::move(body);
    call.cancel = cancel;
    auto value = json_request(std::move(call));
    if (!value)
        return fail(std::move(value.error()));
    if (!*value)
        return fail(empty_reply());
    return std::move(**value);
}

Result<Album, CloudError> DorskClient::create_album(const AlbumInput& input) {
    // Limited: a POST that may have reached the service is not sent twice after a transport
    // failure or a 500, which could leave two albums.
    auto album = album_request("POST", "/studio/albums", write_body(input), Retry::Limited);
    if (!album)
        return fail(std::move(album.error()));
    // The service has created the album by now. If the link check fails, the caller gets an error
    // while the album exists remotely, so that error is no proof that nothing was created.
    return check_album_link(std::move(*album));
}

Result<Album, CloudError> DorskClient::get_album(std::string_view remote_id) {
    auto album = album_request("GET", album_path(remote_id), std::nullopt, Retry::Full);
    if (!album)
        return fail(std::move(album.error()));
    return check_album_link(std::move(*album));
}

Result<Album, CloudError> DorskClient::update_album(std::string_view remote_id, const AlbumPatch& patch,
                                                    const std::atomic<bool>* cancel) {
    auto album = album_request("PATCH", album_path(remote_id), write_body(patch), Retry::Full, cancel);
    if (!album)
        return fail(std::move(album.error()));
    // As with creation, the change is already stored when the link is checked, so a link error
    // does not undo the patch.
    return check_album_link(std::move(*album));
}

Result<void, CloudError> DorskClient::delete_album(std::string_view remote_id) {
    // Only the presence of a JSON value matters; its content is dropped. An answer without a value
    // is reported as a failure.
    auto reply = value_request("DELETE", album_path(remote_id), std::nullopt);
    if (!reply)
        return fail(std::move(reply.error()));
    return {};
}

Result<Published, CloudError> DorskClient::publish(std::string_view remote_id, bool force,
                                                   const std::atomic<bool>* cancel) {
    Call call;
    call.method = "POST";
    call.path = album_path(remote_id) + "/publish";
    call.body = write_body(PublishBody{force});
    call.cancel = cancel;
    // `retry` is not set, so the default of Call applies, unlike album_request, where the caller
    // always chooses.
    auto published = record_request<Published>(std::move(call));
    if (!published)
        return fail(std::move(published.error()));
    // Read again: a move recorded by another call meanwhile is the server the link must name.
    auto server = paired_server();
    if (!server)
        return fail(std::move(server.error()));
    // No slug is passed, unlike in check_album_link, so only the url is compared with the server.
    // Publishing has already happened at this point, and a failure here withholds the link without
    // withdrawing the album.
    auto link = check_client_link(*server, published->url);
    if (!link)
        return fail(std::move(link.error()));
    return std::move(*published);
}

} // namespace kesta::cloud
