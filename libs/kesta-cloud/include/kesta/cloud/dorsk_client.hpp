#pragma once
// The one client of the Dorsk service: its settings, the pairing kept in the secret store, the
// HTTP agent, and the request loop every call of the service goes through. Shared by every thread
// of the application; each operation blocks its caller.
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/base/secret_string.hpp"
#include "kesta/cloud/build_config.hpp"
#include "kesta/cloud/dorsk_command_records.hpp"
#include "kesta/cloud/dorsk_records.hpp"
#include "kesta/cloud/dorsk_review_records.hpp"
#include "kesta/cloud/dorsk_upload.hpp"
#include "kesta/cloud/dorsk_upload_records.hpp"
#include "kesta/cloud/dorsk_wire.hpp"
#include "kesta/cloud/error.hpp"
#include "kesta/cloud/http.hpp"
#include "kesta/cloud/store.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::cloud {

// A message the studio posts: 1 to 2,000 characters once trimmed, counted as Unicode scalar
// values; post_message refuses any other as invalid data with this text.
inline constexpr std::string_view kMessageLength = "tin nhắn từ 1 đến 2.000 ký tự";
bool message_fits(std::string_view trimmed);

struct DorskConfig {
    std::chrono::milliseconds retry_base{1000};
    std::chrono::milliseconds retry_max{32000};
    std::chrono::seconds spare_duration{300}; // read by no operation of the client
    std::chrono::seconds connect_timeout{15};
    std::chrono::seconds io_timeout{60};
    std::size_t spare_size = 8 * 1024 * 1024; // read by no operation of the client
    std::size_t upload_concurrency = 48;
    std::uint32_t max_retries = 8;

    // Where moved servers may go, and what a device token begins with.
    std::string studio_domain = std::string(build_config::kDorskStudioDomain);
    std::string token_prefix = std::string(build_config::kDorskTokenPrefix);
    // The one host a delivery link may name, in the URL parser's lower-case form.
    std::string drive_web_host = std::string(build_config::kDriveWebHost);
    // Set only by test code.
    http::TestRouting test_routing;
    // The loop's time; the system's when empty.
    std::shared_ptr<http::Clock> clock;
};

// The paired server, device and studio; the token is a secret, wiped when dropped or replaced. What
// the application sees of it is a PairedAccount (dorsk_command_records.hpp), without the token.
struct Session {
    std::string server_url;
    std::string device_id;
    SecretString token;
    std::string studio_name;
};

// The last server move followed, for the application's sync of its stored albums.
struct MovedServer {
    std::string old_url;
    std::string new_url;
    friend bool operator==(const MovedServer&, const MovedServer&) = default;
};

// The stored form: {"deviceId","serverUrl","studioName","token","v":1}, compact, in that order.
SecretString encode_session(const Session& session);
// The stored text read back: "token" and "serverUrl" strings, the other two taken when strings.
std::optional<Session> decode_session(std::string_view stored);

// Identifiers inside paths and queries: ASCII letters, digits and "*-._" kept, space as "+", every
// other byte "%XX" in upper-case hex.
std::string form_encode(std::string_view text);
// "/studio/albums/" and the form-encoded remote id.
std::string album_path(std::string_view remote_id);
// A list of ids as a JSON array of strings, in order: the "photoIds" of the confirm and send bodies.
json::Value ids_json(std::span<const std::string> ids);

struct BaseAndToken {
    std::string base; // the server address followed by "/api/v1"
    SecretString token;
};

// The upload-slot limiter shared by the client's uploads: it bounds how many exchanges of one client
// are in flight at once, across every thread and upload list.
class UploadSlots {
public:
    // One taken slot, given back (waking one waiter) when dropped.
    class Guard {
    public:
        explicit Guard(UploadSlots& slots) : slots_(&slots) {}
        Guard(Guard&& other) noexcept : slots_(std::exchange(other.slots_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard();

    private:
        UploadSlots* slots_;
    };

    explicit UploadSlots(std::size_t count) : count_(count), free_(count) {}
    std::size_t count() const { return count_; }
    // A free slot, or Cancelled once the flag is seen: it is tested before taking and on every
    // wake, and a waiter wakes at least every 100 ms.
    Result<Guard, CloudError> acquire(const std::atomic<bool>* cancel);
    std::size_t free_count();

private:
    const std::size_t count_;
    std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t free_;
};

class DorskClient {
public:
    // The full form repeats transport failures, 429 and statuses from 500; the limited form 429
    // and 503 only; both end at once on a 503 "maintenance". The upload form repeats what the full
    // form does, 503 included whatever its code, and hands a moved server back without following
    // it: bytes sent to one address are not re-aimed at another behind the caller's back. The poll
    // form is the full form except that a 429 ends the call at once: its caller pauses itself.
    enum class Retry { Full, Limited, Upload, Poll };

    // One call of the service through the loop.
    struct Call {
        std::string_view method = "GET";
        // After the session's base address ("…/api/v1"), query included.
        std::string path;
        // The body text, written once by the caller (write_body) and sent by every attempt.
        std::optional<std::string> body;
        std::string_view content_type = "application/json";
        std::string_view accept = "application/json";
        Retry retry = Retry::Full;
        const std::atomic<bool>* cancel = nullptr;
        // A caller with a device token of its own names the whole address too; it gets a moved
        // server's error as it is, since the session is not its to move.
        struct Own {
            std::string address;
            SecretString token;
        };
        std::optional<Own> own;
        // Bytes of a successful body read at most.
        std::size_t reply_cap = http::kReplyMax;
        // A body put to an upload ticket instead: the whole address is the ticket's, no token and no
        // Accept go with it, and each attempt goes through these steps.
        struct Ticketed {
            std::string url;
            std::optional<std::string> content_type;
            // Whole header lines sent besides ("X-Upload-Tickets: …").
            std::vector<std::string> extra_headers;
            // Takes the attempt's slot and tests the ticket's expiry (its error ends the call) and
            // answers a reader over the body from its start.
            std::function<Result<http::BodyReader*, CloudError>()> begin;
            // The slot back, as soon as the outcome is known.
            std::function<void()> end;
        };
        std::optional<Ticketed> ticket;
    };

    // Nothing is read or sent here.
    DorskClient(std::unique_ptr<SecretStore> store, DorskConfig config);
    ~DorskClient();
    DorskClient(const DorskClient&) = delete;
    DorskClient& operator=(const DorskClient&) = delete;

    const DorskConfig& config() const { return config_; }

    Result<std::optional<PairedAccount>, CloudError> account();
    // The address as typed; the invite code is wiped here whatever happens.
    Result<PairedAccount, CloudError> pair_invite(std::string_view address, SecretString invite_code,
                                                  std::string_view device_name);
    // Whether the service confirmed this device's removal; the pairing is forgotten either way,
    // unless the store cannot delete it.
    Result<bool, CloudError> unpair();
    Result<StudioMe, CloudError> me();

    std::optional<MovedServer> take_moved();
    // Back as the note only while no newer move has left one.
    void requeue_moved(MovedServer moved);

    Result<BaseAndToken, CloudError> base_and_token();
    Result<std::string, CloudError> paired_server();

    // The loop, up to a successful response whose body is not read yet.
    Result<http::Response, CloudError> send(Call call);
    // No value for a 204; otherwise the body as one JSON value.
    Result<std::optional<json::Value>, CloudError> json_request(Call call);
    // The body as the call's record; a 204 is the empty-reply error.
    template <class T>
    Result<T, CloudError> record_request(Call call) {
        auto response = send(std::move(call));
        if (!response)
            return fail(std::move(response.error()));
        return read_record<T>(std::move(*response));
    }

    // POSTs the ids to `path` in chunks of 200 as {"photoIds": […]} and gathers the replies'
    // photos in order; the first failing chunk ends the call. Photos of earlier chunks are
    // confirmed on the service all the same; the caller sees none.
    template <class List>
    Result<decltype(List::photos), CloudError> confirm_chunks(const std::string& path,
                                                              std::span<const std::string> ids,
                                                              const std::atomic<bool>* cancel = nullptr) {
        constexpr std::size_t kChunk = 200;
        decltype(List::photos) out;
        for (std::size_t at = 0; at < ids.size(); at += kChunk) {
            json::Object body;
            body.emplace("photoIds", ids_json(ids.subspan(at, std::min(kChunk, ids.size() - at))));
            Call call;
            call.method = "POST";
            call.path = path;
            call.body = json::write_value(json::Value(std::move(body)));
            call.cancel = cancel;
            auto reply = record_request<List>(std::move(call));
            if (!reply)
                return fail(std::move(reply.error()));
            std::move(reply->photos.begin(), reply->photos.end(), std::back_inserter(out));
        }
        return out;
    }

    // How a successful response becomes a record.
    template <class T>
    static Result<T, CloudError> read_record(http::Response response) {
        if (response.status == 204)
            return fail(empty_reply());
        auto text = reply_text(std::move(response));
        if (!text)
            return fail(std::move(text.error()));
        auto record = read_reply<T>(*text);
        if (!record)
            return fail(contract_error(record.error().message));
        return std::move(*record);
    }
    // The body read whole as UTF-8 of at most the cap, else Network "đọc phản hồi lỗi: …".
    static Result<std::string, CloudError> reply_text(http::Response response);
    static CloudError contract_error(std::string_view message);
    static CloudError empty_reply();

    // Albums. Every album answer is checked to carry the paired server's client link of its own
    // slug; a refused one is discarded even though the service has already acted on the call.
    Result<Album, CloudError> create_album(const AlbumInput& input);
    Result<Album, CloudError> get_album(std::string_view remote_id);
    Result<Album, CloudError> update_album(std::string_view remote_id, const AlbumPatch& patch,
                                           const std::atomic<bool>* cancel = nullptr);
    // A 404 stays a Service error with its status, for the caller to read as already gone.
    Result<void, CloudError> delete_album(std::string_view remote_id);
    Result<Album, CloudError> album_request(std::string_view method, std::string path,
                                            std::optional<std::string> body, Retry retry,
                                            const std::atomic<bool>* cancel = nullptr);
    Result<Album, CloudError> check_album_link(Album album);
    // Any JSON reply, full form; a 204 is the empty-reply error.
    Result<json::Value, CloudError> value_request(std::string_view method, std::string path,
                                                  std::optional<std::string> body,
                                                  const std::atomic<bool>* cancel = nullptr);
    // The record as sent, once its link is a client link of the paired server.
    // The album job's calls take its cancel flag (it ends their waits and an attempt in flight).
    Result<Published, CloudError> publish(std::string_view remote_id, bool force,
                                          const std::atomic<bool>* cancel = nullptr);

    // Review traffic: rounds since a number (below 1 asks from 0), the change feed from a cursor (in
    // the poll form), and the studio's stars in batches of at most 500 (the sum of the batches'
    // counts).
    Result<Results, CloudError> results(std::string_view remote_id, std::int64_t since);
    Result<Changes, CloudError> changes(std::optional<std::string_view> cursor);
    Result<std::uint64_t, CloudError> set_stars(std::string_view remote_id, std::span<const StarItem> entries,
                                                const std::atomic<bool>* cancel = nullptr);

    // An album's conversation.
    Result<MessageList, CloudError> messages(std::string_view remote_id,
                                             std::optional<std::string_view> after);
    Result<Message, CloudError> post_message(std::string_view remote_id, std::string_view text,
                                             std::optional<std::string_view> photo_id);
    Result<void, CloudError> mark_read(std::string_view remote_id, std::string_view up_to);

    // The studio's brand and package catalogue.
    Result<Brand, CloudError> brand_request(std::string_view method, std::string path,
                                            std::optional<std::string> body);
    Result<Brand, CloudError> set_brand(const BrandPatch& patch);
    Result<Brand, CloudError> set_logo(std::span<const std::uint8_t> bytes);
    Result<PackageCatalog, CloudError> packages_request(std::string_view method,
                                                        std::optional<std::string> body);
    Result<PackageCatalog, CloudError> set_packages(const PackageCatalog& catalog);

    // Album photos: at most 100 announced per call, the service's slots answered in its order and its
    // batch offer kept (or dropped) for the uploads; then the uploaded photos confirmed, 200 ids a
    // request, the first failing request ending the call. The cancel flag ends them as Cancelled,
    // in a wait or in flight.
    Result<std::vector<PhotoSlots>, CloudError> upsert_photos(std::string_view remote_id,
                                                              std::span<const PhotoInput> photos,
                                                              const std::atomic<bool>* cancel = nullptr);
    Result<std::vector<PhotoReady>, CloudError> confirm(std::string_view remote_id,
                                                        std::span<const std::string> photo_ids,
                                                        const std::atomic<bool>* cancel = nullptr);
    // Replaces the batch offer: none, or one refused, empties it silently; an accepted one is kept
    // with its caps lowered to 16 tickets and 64 MiB.
    void accept_batch_offer(std::optional<UploadBatch> offer);
    std::optional<UploadBatch> batch_offer();
    void drop_batch_offer();

    // One body put to its ticket address: at most 8 MiB, a ticket on the paired server's upload path
    // and not about to expire, one slot per attempt, repeated in the loop's upload form. 403 is the
    // ticket's expiry. The device token never goes with it.
    Result<void, CloudError> upload(const Upload& ticket, std::span<const std::uint8_t> body,
                                    const std::function<void(std::uint64_t)>* progress,
                                    const std::atomic<bool>* cancel);

    // A list of uploads, one result per task in task order. Tasks whose tickets share a key go
    // together as one batch request while the service offers one; a batch the service refuses falls
    // back to single uploads. Workers (at most the upload concurrency, and 64) are joined before
    // the answer.
    std::vector<Result<void, CloudError>> upload_many(std::span<const UploadTask> tasks,
                                                      const std::function<void(std::uint64_t)>* progress,
                                                      const std::atomic<bool>* cancel);

    // The final review. At most 100 finished photos are registered a call, each note at most 500
    // characters, the batch offer replaced as by upsert_photos; confirmations go 200 ids a request,
    // the first failing request ending the call.
    Result<std::vector<FinalSlots>, CloudError> final_upsert(std::string_view remote_id,
                                                             std::span<const FinalPhotoInput> photos);
    Result<std::vector<FinalReady>, CloudError> final_confirm(std::string_view remote_id,
                                                              std::span<const std::string> photo_ids);
    // Opens a round (limited form); an answer whose link is not a client link of the paired server
    // is discarded although the round is open on the service.
    Result<FinalSent, CloudError> final_send(std::string_view remote_id,
                                             std::optional<std::span<const std::string>> photo_ids,
                                             std::optional<std::string_view> message);
    // The link must be https on the Drive web host, the scope "final" or "final+originals"; both
    // are tested before anything is read or sent.
    Result<Delivery, CloudError> set_delivery(std::string_view remote_id, std::string_view link,
                                              std::string_view scope, std::int64_t files, std::int64_t bytes);
    // A version's evidence picture, undecoded: JPEG by its type, at most 4 MiB, never fetched from
    // a moved server. A missing one is a Service error with status 404.
    Result<std::vector<std::uint8_t>, CloudError>
    final_evidence(std::string_view remote_id, std::string_view photo_id, std::int64_t version);
    Result<StudioFinal, CloudError> final_get(std::string_view remote_id);
    // A 409 "conflict" stays a Service error for the caller.
    Result<Reopened, CloudError> final_reopen(std::string_view remote_id,
                                              std::optional<std::string_view> message);
    // One page of the log after an entry id (below 0 asks from 0).
    Result<FinalLog, CloudError> final_log(std::string_view remote_id, std::int64_t after);

    http::HttpAgent& agent() { return agent_; }
    UploadSlots& upload_slots() { return upload_slots_; }

private:
    struct UploadList;
    // `told`: the bytes of each task a batch attempt has told already, by task from `first`.
    void upload_one_by_one(UploadList& list, std::size_t first, std::size_t end,
                           std::span<const std::uint64_t> told = {});
    // upload() with `told` bytes of the body told to `progress` already.
    Result<void, CloudError> upload_told(const Upload& ticket, std::span<const std::uint8_t> body,
                                         const std::function<void(std::uint64_t)>* progress,
                                         const std::atomic<bool>* cancel, std::uint64_t told);
    void upload_batch(UploadList& list, std::size_t first, std::size_t end, const UploadBatch& offer);

    // The session lock, held, with the cache filled from the store when it was empty.
    Result<std::unique_lock<std::mutex>, CloudError> session();
    CloudError follow_move(const std::string& new_url);
    http::Clock& clock();
    bool wait(http::Duration d, const std::atomic<bool>* cancel);

    const DorskConfig config_;
    const std::unique_ptr<SecretStore> store_;
    http::HttpAgent agent_;

    std::mutex session_mutex_;
    std::optional<Session> cached_;

    UploadSlots upload_slots_;

    // The accepted batch-upload offer.
    std::mutex batch_mutex_;
    std::optional<UploadBatch> batch_offer_;

    // Taken inside the session lock, never the other way round.
    std::mutex moved_mutex_;
    std::optional<MovedServer> moved_;
};

} // namespace kesta::cloud
