/*
 * Carries rating edits to the service in batches. A `LibraryStarsSink` looks up which albums on
 * the service show the edited items, and `queue_targets` merges the result into `pending_stars`
 * and makes sure one sender runs. That sender, `queue_stars`, repeats three steps: wait, take the
 * whole queue, send it. `stars_mu` guards both the queue and `stars_running`, which is what keeps
 * an entry from being queued just as the sender ends.
 */
#include "dorsk/stars.hpp"

#include "dorsk/feature.hpp"
#include "dorsk/state.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/core/library.hpp"
#include "kesta/dorsk/store.hpp"
#include "library/state.hpp"

#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace kesta::app::dorsk {

namespace {

using StarBatch = std::map<std::string, std::map<std::int64_t, std::int64_t>, std::less<>>;

bool gather_stars(Dorsk& d, std::stop_token stop) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(kStarsGather);
    return d.stars_sleep ? d.stars_sleep(stop, wait) : sleep_unless_stopped(stop, wait);
}

// The whole queue, or nothing; an empty queue ends the sender under the same lock, so a finder
// that queues afterwards starts a new one.
std::optional<StarBatch> take_stars(Dorsk& d, bool stopped) {
    std::lock_guard lk(d.stars_mu);
    // A stop leaves the entries queued and only clears the flag.
    if (stopped || d.pending_stars.empty()) {
        d.stars_running = false;
        return std::nullopt;
    }
    StarBatch batch;
    // The swap empties the queue, so ratings that arrive while the requests run collect for the
    // next round without waiting for them.
    batch.swap(d.pending_stars);
    return batch;
}

void send_stars(const DorskFeature& feature, const StarBatch& batch, std::stop_token stop) {
    auto paired = paired_client(feature);
    if (!paired) {
        diag("dorsk", "stars: {}", paired.error().message);
        return;
    }
    for (const auto& [album, items] : batch) {
        // Checked between albums only: a request under way is not cut short here, and the albums
        // not reached are dropped with the batch.
        if (stop.stop_requested())
            return;
        std::vector<cloud::StarItem> entries;
        entries.reserve(items.size());
        for (const auto& [item, stars] : items)
            entries.push_back({item, stars});
        // The client's own request loop is the only retry: a failed album's stars are dropped.
        if (auto sent = paired->client->set_stars(album, entries); !sent)
            diag("dorsk", "stars {}: {}", album, sent.error().display_text());
    }
}

// Shares ownership of the library context, so the library can still be read if the application
// switches to another one before the lookup runs.
class LibraryStarsSink final : public StarsSink {
public:
    LibraryStarsSink(DorskFeature& feature, std::shared_ptr<LibCtx> ctx)
        : feature_(feature), ctx_(std::move(ctx)) {}

    Result<void, std::string> queue_stars(std::span<const std::int64_t> ids) override {
        auto targets = core::dorsk::dorsk_star_targets(*ctx_->lib, ids);
        if (!targets)
            return fail(targets.error().text());
        queue_targets(feature_, *targets);
        return {};
    }

private:
    DorskFeature& feature_;
    std::shared_ptr<LibCtx> ctx_;
};

} // namespace

void queue_targets(DorskFeature& feature, std::span<const core::dorsk::DorskStarTarget> targets) {
    if (targets.empty())
        return;
    Dorsk& d = feature.state();
    std::lock_guard lk(d.stars_mu);
    // An item rated 3 and then 5 before the sender takes the queue is sent once, with 5.
    for (const auto& t : targets)
        d.pending_stars[t.album_remote_id][t.item_id] = t.stars;
    if (d.stars_running)
        return;
    // Set before the thread starts and while the lock is held, so a second edit cannot start
    // another sender.
    d.stars_running = true;
    // The system keeps "dorsk-stars" whole. The feature joins its threads before it goes.
    if (!feature.threads().start("dorsk-stars",
                                 [&feature](std::stop_token stop) { queue_stars(feature, stop); }))
        d.stars_running = false;
}

void queue_stars(const DorskFeature& feature, std::stop_token stop) {
    Dorsk& d = feature.state();
    for (;;) {
        // The wait comes before each take, so after sending a batch the sender stays for one more
        // gather before it finds the queue empty and ends.
        const bool stopped = !gather_stars(d, stop);
        auto batch = take_stars(d, stopped);
        if (!batch)
            return;
        send_stars(feature, *batch, stop);
    }
}

StarsSinks star_sinks(DorskFeature& feature) {
    return StarsSinks{[&feature](std::shared_ptr<LibCtx> ctx) -> std::shared_ptr<StarsSink> {
                          return std::make_shared<LibraryStarsSink>(feature, std::move(ctx));
                      },
                      &feature.threads()};
}

} // namespace kesta::app::dorsk
