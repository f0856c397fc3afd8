// The pairing session: its stored form, the cache under the session lock, pairing by invite,
// unpairing, the studio read, and the following of a moved server.
#include "kesta/base/json.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/error_reply.hpp"
#include "kesta/cloud/links.hpp"

#include <fmt/format.h>

namespace kesta::cloud {
namespace {

constexpr std::string_view kDorskTarget = "kesta_cloud::dorsk";

// A member taken when it is a string and read as empty otherwise.
struct LooseSessionText {
    std::string value;
};

// What decode_session needs from the stored text: without serverUrl or token the read fails, while
// a missing device id or studio name just reads as empty.
struct StoredSession {
    std::string server_url;
    LooseSessionText device_id;
    SecretString token;
    LooseSessionText studio_name;
};

// Leaves the token out, so what callers get about the account carries no secret.
PairedAccount account_of(const Session& s) {
    return PairedAccount{s.server_url, s.device_id, s.studio_name};
}

// For stored text that does not decode; an empty store is no error and reads as "not paired".
CloudError broken_pairing() {
    return CloudError::Keychain{"dữ liệu ghép đôi Zelvik Dorsk hỏng"};
}

// Written into one buffer reserved up front, so that growing it leaves no copy of a secret behind.
template <class Write>
SecretString wiped_text(std::size_t room, Write&& write) {
    std::string out;
    out.reserve(room);
    json::TextSink sink(out);
    write(sink);
    // The copy into the SecretString comes before the wipe, which clears the plain buffer. `room`
    // has to cover the longest possible output, or the string would move and leave its old bytes
    // in freed memory.
    SecretString text(out);
    secure_wipe(out);
    return text;
}

} // namespace
} // namespace kesta::cloud

namespace kesta::json {

template <>
struct Codec<cloud::LooseSessionText> {
    // The value has to be consumed in either case: without the skip the reader would still stand
    // on it when the next member is due.
    static void read(Source& s, cloud::LooseSessionText& out) {
        if (s.peek() == Kind::String)
            s.take_string(out.value);
        else
            s.skip();
    }
};

template <>
struct Record<cloud::StoredSession> {
    using R = cloud::StoredSession;
    static constexpr std::string_view name = "StoredSession";
    static constexpr auto fields =
        StaticList{req("serverUrl", &R::server_url), req("token", &R::token), dflt("deviceId", &R::device_id),
                   dflt("studioName", &R::studio_name)};
};

} // namespace kesta::json

namespace kesta::cloud {

SecretString encode_session(const Session& s) {
    // Every byte may come out as a six-character escape.
    const std::size_t room =
        64 + 6 * (s.device_id.size() + s.server_url.size() + s.studio_name.size() + s.token.size());
    // The 64 covers the fixed part: braces, keys, quotes, commas and the version come to 63 bytes
    // when written without spaces. A 10-byte value adds at most 60 more.
    return wiped_text(room, [&](json::TextSink& sink) {
        sink.begin_object();
        sink.key("deviceId");
        sink.string(s.device_id);
        sink.key("serverUrl");
        sink.string(s.server_url);
        sink.key("studioName");
        sink.string(s.studio_name);
        sink.key("token");
        sink.string(s.token.view());
        sink.key("v");
        sink.u64(1);
        sink.end_object();
    });
}

std::optional<Session> decode_session(std::string_view stored) {
    auto read = json::from_json<StoredSession>(stored);
    if (!read)
        return std::nullopt;
    return Session{std::move(read->server_url), std::move(read->device_id.value), std::move(read->token),
                   std::move(read->studio_name.value)};
}

// Returns with session_mutex_ held, and the caller may touch cached_ only while it keeps that
// lock. Success with an empty cached_ means nothing is paired. The mutex is not recursive, so a
// holder must not call anything that comes back here, such as send() or base_and_token().
Result<std::unique_lock<std::mutex>, CloudError> DorskClient::session() {
    std::unique_lock lock(session_mutex_);
    if (cached_)
        return lock;
    auto loaded = store_->load();
    if (!loaded)
        return fail(std::move(loaded.error()));
    // The stored text is a SecretString: it is wiped when `loaded` goes, whatever the outcome.
    if (!*loaded)
        return lock;
    auto session = decode_session((*loaded)->view());
    if (!session)
        return fail(broken_pairing());
    // Set only after a full decode; a failed load or a broken text leaves the cache empty, and the
    // next call reads the store again.
    cached_ = std::move(*session);
    return lock;
}

Result<std::optional<PairedAccount>, CloudError> DorskClient::account() {
    auto lock = session();
    if (!lock)
        return fail(std::move(lock.error()));
    if (!cached_)
        return std::optional<PairedAccount>();
    return std::optional<PairedAccount>(account_of(*cached_));
}

// Hands out copies, so the lock is gone before the request starts. That matters because send() may
// end in follow_move(), which takes the same lock. The path "/studio/me" becomes
// "/api/v1/studio/me" on the paired server.
Result<BaseAndToken, CloudError> DorskClient::base_and_token() {
    auto lock = session();
    if (!lock)
        return fail(std::move(lock.error()));
    if (!cached_)
        return fail(CloudError::NotPaired{});
    return BaseAndToken{cached_->server_url + "/api/v1", cached_->token};
}

Result<std::string, CloudError> DorskClient::paired_server() {
    auto lock = session();
    if (!lock)
        return fail(std::move(lock.error()));
    if (!cached_)
        return fail(CloudError::NotPaired{});
    return cached_->server_url;
}

// Goes from checking the input to one request, then the store, then the cache. The cached session
// is replaced only at the very end, so a failure at an earlier step leaves it as it was.
Result<PairedAccount, CloudError> DorskClient::pair_invite(std::string_view typed, SecretString invite_code,
                                                           std::string_view device_name) {
    auto address = normalize_server_url(typed);
    if (!address)
        return fail(std::move(address.error()));
    // `code` is a view into invite_code, which therefore may be cleared only after the body has
    // been written.
    const std::string_view code = utf8::trim(invite_code.view());
    if (code.empty())
        return fail(CloudError::InvalidData{"chưa dán mã mời"});

    PairingBody fields = pairing_body(device_name, code);
    const SecretString body = wiped_text(64 + 6 * (fields.invite_code.size() + fields.name.size()),
                                         [&](json::TextSink& sink) { json::write(sink, fields); });
    secure_wipe(fields.invite_code);
    invite_code.clear();

    // One attempt, never repeated or cancelled, with no token: the service issues one here.
    const std::string url = *address + "/api/v1/studio/devices";
    http::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = {"Accept: application/json", "Content-Type: application/json"};
    request.body = body.view();
    auto outcome = http::into_outcome(agent_.send(request));
    if (auto* transport = std::get_if<http::Transport>(&outcome))
        return fail(CloudError::Network{std::move(transport->text)});
    if (auto* status = std::get_if<http::Status>(&outcome))
        // A moved server is not followed here: there is no session of this server to move.
        return fail(error_from_reply(status->status, status->body, config_.studio_domain));
    auto pairing = read_record<DevicePairing>(std::move(std::get<http::Reply>(outcome).response));
    if (!pairing)
        return fail(std::move(pairing.error()));
    // Checked before anything is stored, so a token of the wrong form never becomes a session.
    if (!pairing->token.view().starts_with(config_.token_prefix))
        return fail(CloudError::InvalidData{"máy chủ Dorsk trả token thiết bị sai dạng",
                                            CloudError::InvalidData::About::Reply});

    Session fresh{*address, pairing->device.id, pairing->token, pairing->studio.name};
    auto saved = store_->save(encode_session(fresh).view());
    if (!saved) {
        // The service now holds a device nobody will use: revoke it with its own token.
        Call revoke;
        revoke.method = "DELETE";
        revoke.retry = Retry::Limited;
        // With a token of its own the call bypasses the cached session, and send() follows no
        // server move for it. An older pairing stays untouched.
        revoke.own = Call::Own{*address + "/api/v1/studio/devices/current", fresh.token};
        // has_value() asks the outer Result, so a 204 without a body counts as revoked. The
        // outcome is only logged; the caller gets the store's error.
        const bool revoked = json_request(std::move(revoke)).has_value();
        log::warn(kDorskTarget, "dorsk: device token not saved ({}); orphan device revoked: {}",
                  saved.error().display_text(), revoked ? "true" : "false");
        return fail(std::move(saved.error()));
    }
    // Taken before `fresh` is moved into the cache.
    PairedAccount answer = account_of(fresh);
    std::lock_guard lock(session_mutex_);
    cached_ = std::move(fresh);
    return answer;
}

// Gives true only when the service confirmed the removal. A failed request, or no pairing at all,
// gives false and the local session is still removed; only a failure to read or clear the store is
// an error.
Result<bool, CloudError> DorskClient::unpair() {
    bool confirmed = false;
    auto paired = base_and_token();
    if (paired) {
        Call call;
        call.method = "DELETE";
        call.path = "/studio/devices/current";
        call.retry = Retry::Limited;
        confirmed = json_request(std::move(call)).has_value();
    } else if (!paired.error().is<CloudError::NotPaired>()) {
        return fail(std::move(paired.error()));
    }
    // The store goes first: when it refuses, the cache stays and the client is still paired.
    auto removed = store_->remove();
    if (!removed)
        return fail(std::move(removed.error()));
    std::lock_guard lock(session_mutex_);
    cached_.reset();
    return confirmed;
}

Result<StudioMe, CloudError> DorskClient::me() {
    Call call;
    call.path = "/studio/me";
    auto reply = record_request<StudioMe>(std::move(call));
    if (!reply)
        return fail(std::move(reply.error()));

    // The lock is taken only after the reply, since the request needs it for itself. The session
    // may have been unpaired meanwhile, which is why cached_ is checked again.
    auto lock = session();
    if (!lock)
        return fail(std::move(lock.error()));
    const std::string& name = reply->studio.name;
    // A blank name never replaces a known one, and an unchanged name costs no write to the store.
    if (cached_ && !utf8::trim(name).empty() && name != cached_->studio_name) {
        // Stored as the service spells it; the cache keeps the new name even when the store fails.
        cached_->studio_name = name;
        auto saved = store_->save(encode_session(*cached_).view());
        if (!saved)
            return fail(std::move(saved.error()));
    }
    return std::move(*reply);
}

// Always returns an error, even when the move succeeded: the failed call is not repeated here, the
// caller does that. The lock is held through the save, so no other thread reads the new address
// before the store has accepted it.
CloudError DorskClient::follow_move(const std::string& new_url) {
    auto lock = session();
    if (!lock)
        return std::move(lock.error());
    if (!cached_)
        return CloudError::NotPaired{};
    // Nothing would change by following this, so the error carries no new address.
    if (cached_->server_url == new_url)
        return CloudError::ServerMoved{
            "Máy chủ Zelvik Dorsk báo chuyển nhà về chính địa chỉ đang dùng. Hãy cập nhật "
            "app Zelvik Ateln.",
            std::nullopt};
    // The cache changes first because encode_session() writes from it; old_url is kept for undoing
    // that.
    std::string old_url = std::exchange(cached_->server_url, new_url);
    auto saved = store_->save(encode_session(*cached_).view());
    if (!saved) {
        // Memory and store stay on the old server together.
        cached_->server_url = std::move(old_url);
        log::warn(kDorskTarget, "dorsk: moved server not saved ({})", saved.error().display_text());
        return CloudError::ServerMoved{
            "Máy chủ Zelvik Dorsk đã chuyển nhưng app không lưu được địa chỉ mới (kho "
            "khoá). Hãy thử lại hoặc cập nhật app.",
            std::nullopt};
    }
    log::info(kDorskTarget, "dorsk: server moved {} -> {}", old_url, new_url);
    {
        // Taken while the session lock is held. Code holding moved_mutex_ must therefore never ask
        // for the session, or two threads could block each other.
        std::lock_guard note(moved_mutex_);
        moved_ = MovedServer{std::move(old_url), new_url};
    }
    return CloudError::ServerMoved{
        fmt::format("Máy chủ Zelvik Dorsk đã chuyển sang {}. App đã tự đổi địa chỉ, hãy thử lại thao tác.",
                    new_url),
        new_url};
}

// Hands the note out once; a second call gets nothing until another move is recorded.
std::optional<MovedServer> DorskClient::take_moved() {
    std::lock_guard note(moved_mutex_);
    return std::exchange(moved_, std::nullopt);
}

// Puts a taken note back, unless a newer move has been recorded since; the newer one then wins.
void DorskClient::requeue_moved(MovedServer moved) {
    std::lock_guard note(moved_mutex_);
    if (!moved_)
        moved_ = std::move(moved);
}

} // namespace kesta::cloud
