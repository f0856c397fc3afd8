// One body put to its upload ticket, and the slots that bound the client's uploads in flight.
#include "kesta/cloud/body_reader.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/cloud/links.hpp"

namespace kesta::cloud {

// Gives the slot back. The count changes under the mutex, but the wake-up comes after it is
// released, so the woken thread need not wait for it. The UploadSlots must outlive its guards.
UploadSlots::Guard::~Guard() {
    if (!slots_)
        return;
    {
        std::lock_guard lock(slots_->mutex_);
        ++slots_->free_;
    }
    slots_->freed_.notify_one();
}

// Cancel is looked at before the count, so a cancelled caller gets no slot even when one is free.
Result<UploadSlots::Guard, CloudError> UploadSlots::acquire(const std::atomic<bool>* cancel) {
    std::unique_lock lock(mutex_);
    for (;;) {
        if (cancel && cancel->load())
            return fail(CloudError::Cancelled{});
        if (free_ > 0) {
            --free_;
            return Guard(*this);
        }
        // Setting the cancel flag does not signal freed_, so the wait is cut into 100 ms pieces to
        // notice it. The loop rechecks the count after every wake-up, early ones included.
        freed_.wait_for(lock, std::chrono::milliseconds(100));
    }
}

std::size_t UploadSlots::free_count() {
    std::lock_guard lock(mutex_);
    return free_;
}

Result<void, CloudError> DorskClient::upload(const Upload& ticket, std::span<const std::uint8_t> body,
                                             const std::function<void(std::uint64_t)>* progress,
                                             const std::atomic<bool>* cancel) {
    return upload_told(ticket, body, progress, cancel, 0);
}

// `told` is how many bytes of this body an earlier batch already reported to `progress`; a plain
// upload starts from 0.
Result<void, CloudError> DorskClient::upload_told(const Upload& ticket, std::span<const std::uint8_t> body,
                                                  const std::function<void(std::uint64_t)>* progress,
                                                  const std::atomic<bool>* cancel, std::uint64_t told) {
    if (body.size() > kMaxUploadBody)
        return fail(CloudError::InvalidData{"biến thể quá 8 MB"});
    // An expires_at of 0 or less means no expiry. With expires_at 10000 and a margin of 2000 the
    // ticket counts as expired from 8000 on.
    const auto expired = [&](std::int64_t margin) {
        return ticket.expires_at > 0 && clock().wall_ms() >= ticket.expires_at - margin;
    };
    if (expired(kTicketStartMargin))
        return fail(CloudError::TicketExpired{});
    auto server = paired_server();
    if (!server)
        return fail(std::move(server.error()));
    auto content_type = check_ticket(*server, ticket.method, ticket.url, ticket.headers);
    if (!content_type)
        return fail(std::move(content_type.error()));

    // These outlive the send() below, whose callbacks fill and read them by reference.
    std::optional<UploadSlots::Guard> slot;
    std::optional<BodyReader> reader;
    BodyProgress once(progress, told);
    Call call;
    call.method = "PUT";
    call.retry = Retry::Upload;
    call.cancel = cancel;
    call.ticket =
        Call::Ticketed{ticket.url,
                       std::move(*content_type),
                       {},
                       [&]() -> Result<http::BodyReader*, CloudError> {
                           // A slot is taken for each attempt and returned by the second callback,
                           // so the pauses between retries hold none.
                           auto taken = upload_slots_.acquire(cancel);
                           if (!taken)
                               return fail(std::move(taken.error()));
                           // Checked again because waiting for a slot, or for a retry, may have
                           // used up the ticket's time.
                           if (expired(kTicketAttemptMargin))
                               return fail(CloudError::TicketExpired{}); // the slot goes back with `taken`
                           slot.emplace(std::move(*taken));
                           // Each attempt reads the body from its start; its bytes count once.
                           once.restart();
                           reader.emplace(body, cancel, once.fn());
                           return &*reader;
                       },
                       [&] { slot.reset(); }};
    auto response = send(std::move(call));
    if (!response)
        return fail(std::move(response.error()));
    return {};
}

} // namespace kesta::cloud
