// Upload lists: tasks grouped by their ticket keys, batches while the service offers them, single
// uploads otherwise, spread over scoped worker threads.
#include "kesta/base/base64.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/log.hpp"
#include "kesta/cloud/body_reader.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/links.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <thread>

namespace kesta::cloud {

namespace {

constexpr std::string_view kUploadListTarget = "kesta_cloud::dorsk";
constexpr std::size_t kMaxWorkers = 64;

// Everything after the last slash, or the whole text when there is none.
std::string_view last_segment(std::string_view url) {
    const auto slash = url.rfind('/');
    return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

} // namespace

// Reads the grouping key from the ticket's address: the last segment up to its first dot, decoded
// as JSON. A payload {"p":"a","v":3} gives p "a" and v 3. No key is not an error; such a task
// simply uploads in a group of its own.
std::optional<TicketKey> ticket_key(std::string_view url) {
    std::string_view part = last_segment(url);
    part = part.substr(0, part.find('.'));
    if (part.ends_with('='))
        return std::nullopt;
    auto bytes = base64url_decode_unpadded(part);
    if (!bytes)
        return std::nullopt;
    auto value =
        json::parse_value(std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
    if (!value || !value->is_object())
        return std::nullopt;
    const json::Value* p = value->find("p");
    if (!p || !p->as_string())
        return std::nullopt;
    TicketKey key{*p->as_string(), std::nullopt};
    // `v` is optional: when it is absent, not an integer or above INT64_MAX it stays empty, and
    // the key still counts.
    if (const json::Value* v = value->find("v")) {
        if (const std::int64_t* i = v->as_i64())
            key.v = *i;
        else if (const std::uint64_t* u = v->as_u64(); u && *u <= static_cast<std::uint64_t>(INT64_MAX))
            key.v = static_cast<std::int64_t>(*u);
    }
    return key;
}

// The state the workers of one upload_many() call share. Slot i belongs to task i, and a slot left
// empty means no outcome was ever recorded.
struct DorskClient::UploadList {
    struct Slot {
        std::mutex mutex;
        std::optional<Result<void, CloudError>> result;
    };
    std::span<const UploadTask> tasks;
    const std::function<void(std::uint64_t)>* progress;
    const std::atomic<bool>* cancel;
    // An array of fixed size, because a Slot holds a mutex and cannot be moved as a growing vector
    // would require.
    std::unique_ptr<Slot[]> slots;

    void put(std::size_t i, Result<void, CloudError> result) {
        std::lock_guard lock(slots[i].mutex);
        slots[i].result = std::move(result);
    }
    bool cancelled() const { return cancel && cancel->load(); }
    // Cancelled and TicketExpired reach every task as they are; any other error reaches the first
    // as itself and the others as a network error with its text.
    void fan_out(std::size_t first, std::size_t end, const CloudError& error) {
        // For tasks 3 to 5 and a service error, task 3 gets that error and tasks 4 and 5 get
        // network errors with its text.
        const bool whole = error.is<CloudError::Cancelled>() || error.is<CloudError::TicketExpired>();
        for (std::size_t i = first; i < end; ++i)
            put(i, fail(i == first || whole ? error : CloudError(CloudError::Network{error.display_text()})));
    }
};

// Uploads [first, end) in order; a failure is recorded for its task and the next one still runs.
void DorskClient::upload_one_by_one(UploadList& list, std::size_t first, std::size_t end,
                                    std::span<const std::uint64_t> told) {
    for (std::size_t i = first; i < end; ++i) {
        if (list.cancelled()) {
            list.put(i, fail(CloudError(CloudError::Cancelled{})));
            continue;
        }
        // `told` counts from the group's start: with first = 4, task 5 reads told[1]. The default
        // empty span means nothing was reported yet.
        const std::uint64_t already = i - first < told.size() ? told[i - first] : 0;
        list.put(i,
                 upload_told(*list.tasks[i].upload, list.tasks[i].body, list.progress, list.cancel, already));
    }
}

// Sends the group as one body, and every path that returns fills all of its slots: by success, by
// fan_out() or by falling back to single uploads.
void DorskClient::upload_batch(UploadList& list, std::size_t first, std::size_t end,
                               const UploadBatch& offer) {
    // The groups were formed from an offer read earlier; another worker may have dropped it since.
    if (!batch_offer())
        return upload_one_by_one(list, first, end);
    auto server = paired_server();
    if (!server)
        return list.fan_out(first, end, server.error());
    std::optional<std::int64_t> earliest;
    std::string tickets;
    std::size_t total = 0;
    for (std::size_t i = first; i < end; ++i) {
        const UploadTask& task = list.tasks[i];
        // The single upload then answers the part's own "biến thể quá 8 MB".
        if (task.body.size() > kMaxUploadBody)
            return upload_one_by_one(list, first, end);
        // The ticket that expires first decides for the whole group; tickets without an expiry do
        // not count.
        if (task.upload->expires_at > 0)
            earliest = std::min(earliest.value_or(task.upload->expires_at), task.upload->expires_at);
        auto checked = check_ticket(*server, task.upload->method, task.upload->url, task.upload->headers);
        if (!checked)
            return list.fan_out(first, end, checked.error());
        if (i > first)
            tickets.push_back(',');
        // Listed in task order, the same order in which the bodies are joined below.
        tickets.append(last_segment(task.upload->url));
        total += task.body.size();
    }
    const auto expired = [&](std::int64_t margin) {
        return earliest && clock().wall_ms() >= *earliest - margin;
    };
    if (expired(kTicketStartMargin))
        return list.fan_out(first, end, CloudError::TicketExpired{});
    // Built once and read again from its start by each attempt, so it has to live until send()
    // returns.
    std::vector<std::uint8_t> joined;
    joined.reserve(total);
    for (std::size_t i = first; i < end; ++i)
        joined.insert(joined.end(), list.tasks[i].body.begin(), list.tasks[i].body.end());
    if (list.cancelled())
        return list.fan_out(first, end, CloudError::Cancelled{});

    std::optional<UploadSlots::Guard> slot;
    std::optional<BodyReader> reader;
    BodyProgress once(list.progress);
    Call call;
    call.method = "PUT";
    call.retry = Retry::Upload;
    call.cancel = list.cancel;
    call.ticket = Call::Ticketed{offer.url,
                                 std::string("application/octet-stream"),
                                 {"X-Upload-Tickets: " + tickets},
                                 [&]() -> Result<http::BodyReader*, CloudError> {
                                     if (expired(kTicketAttemptMargin))
                                         return fail(CloudError::TicketExpired{});
                                     auto taken = upload_slots_.acquire(list.cancel);
                                     if (!taken)
                                         return fail(std::move(taken.error()));
                                     slot.emplace(std::move(*taken));
                                     once.restart();
                                     reader.emplace(joined, list.cancel, once.fn());
                                     return &*reader;
                                 },
                                 [&] { slot.reset(); }};
    auto sent = send(std::move(call));
    if (sent) {
        for (std::size_t i = first; i < end; ++i)
            list.put(i, {});
        return;
    }
    // An error that is not the service's own gives 0, which matches none of the fallbacks below.
    const auto* service = sent.error().get<CloudError::Service>();
    const std::uint16_t status = service ? service->status : 0;
    // What the batch attempts told of each part counts for its single upload.
    std::vector<std::uint64_t> told;
    // With 250 bytes reached and three bodies of 100, the parts start at 0, 100 and 200 and get
    // 100, 100 and 50. `at` grows by the current body before `i` moves on.
    for (std::size_t i = first, at = 0; i < end; at += list.tasks[i].body.size(), ++i)
        told.push_back(std::min<std::uint64_t>(once.reached() > at ? once.reached() - at : 0,
                                               list.tasks[i].body.size()));
    // The batch address itself is refused, so the offer is dropped for the other groups too.
    if (status == 404 || status == 405) {
        log::info(kUploadListTarget, "dorsk: batch upload not supported by the server, uploading one by one");
        drop_batch_offer();
        return upload_one_by_one(list, first, end, told);
    }
    // Only this batch was refused; the offer stays for other groups.
    if (status == 400 || status == 413 || status == 415)
        return upload_one_by_one(list, first, end, told);
    list.fan_out(first, end, sent.error());
}

// Result i always belongs to task i, whatever order the workers finish in.
std::vector<Result<void, CloudError>>
DorskClient::upload_many(std::span<const UploadTask> tasks,
                         const std::function<void(std::uint64_t)>* progress,
                         const std::atomic<bool>* cancel) {
    std::vector<Result<void, CloudError>> results;
    if (tasks.empty())
        return results;
    // Read once, so that all groups are cut by the same limits; the workers refer to this copy.
    const std::optional<UploadBatch> offer = batch_offer();

    // Runs of consecutive tasks, [first, end).
    std::vector<std::pair<std::size_t, std::size_t>> groups;
    std::optional<TicketKey> previous;
    std::uint64_t bytes = 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        std::optional<TicketKey> key = offer ? ticket_key(tasks[i].upload->url) : std::nullopt;
        // A task joins only the run right before it: keys A, A, B, A give three groups. With
        // max_bytes 10, sizes 4, 5 and 3 under one key split after the second, since 12 is over
        // the limit. Without an offer there are no keys, and each task stands alone.
        const bool joins = !groups.empty() && key && previous && *key == *previous &&
                           groups.back().second - groups.back().first < offer->max_tickets.value &&
                           bytes + tasks[i].body.size() <= offer->max_bytes;
        if (joins) {
            groups.back().second = i + 1;
            bytes += tasks[i].body.size();
        } else {
            groups.emplace_back(i, i + 1);
            bytes = tasks[i].body.size();
        }
        previous = std::move(key);
    }

    UploadList list{tasks, progress, cancel, std::make_unique<UploadList::Slot[]>(tasks.size())};
    std::atomic<std::size_t> next{0};
    // A concurrency of 0 still gets one worker. Otherwise 5 groups with a concurrency of 8 take 5
    // threads, and 200 groups with 100 take 64.
    const std::size_t workers =
        config_.upload_concurrency == 0
            ? 1
            : std::min({groups.size(), static_cast<std::size_t>(config_.upload_concurrency), kMaxWorkers});
    {
        // The block's end joins the threads, so the results are read only after the last worker
        // has finished and the captured references stay valid until then.
        std::vector<std::jthread> threads;
        threads.reserve(workers);
        for (std::size_t w = 0; w < workers; ++w)
            threads.emplace_back([&] {
                for (;;) {
                    // fetch_add gives each group to exactly one worker.
                    const std::size_t g = next.fetch_add(1);
                    if (g >= groups.size())
                        return;
                    const auto [first, end] = groups[g];
                    // An exception leaving the thread's function would end the whole process.
                    try {
                        if (end - first >= 2 && offer)
                            upload_batch(list, first, end, *offer);
                        else
                            upload_one_by_one(list, first, end);
                    } catch (const std::exception& e) {
                        // The group's unfilled slots read as cancelled; the other groups go on.
                        log::warn(kUploadListTarget, "dorsk: upload worker failed: {}", e.what());
                    }
                }
            });
    }
    results.reserve(tasks.size());
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        auto& slot = list.slots[i];
        std::lock_guard lock(slot.mutex);
        results.push_back(slot.result ? std::move(*slot.result) : fail(CloudError(CloudError::Cancelled{})));
    }
    return results;
}

} // namespace kesta::cloud
