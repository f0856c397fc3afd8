#pragma once
// The Dorsk side of a rating edit: the pictures of Dorsk albums among the edited items get their
// new stars sent to the service. The edit only hands its ids over; one "dorsk-stars-find" worker
// runs the sinks in the order of the edits, so a later rating is never overtaken by an earlier
// one. The Dorsk feature registers the sink that finds those pictures and queues their stars, and
// the threads the worker runs on; until then a rating edit sends nothing.
#include "kesta/app/threads.hpp"
#include "kesta/base/result.hpp"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace kesta::app {
class LibCtx;
class ThreadGroup;
} // namespace kesta::app

namespace kesta::app::dorsk {

// Bound to the library of the edit.
class StarsSink {
public:
    virtual ~StarsSink() = default;
    // Finds the Dorsk pictures among the items and hands their stars to the star queue. Runs on
    // the "dorsk-stars-find" worker; may block on the library, never on the service.
    virtual Result<void, std::string> queue_stars(std::span<const std::int64_t> ids) = 0;
};

// The finder's requests in the order of the edits, served by at most one "dorsk-stars-find"
// worker (`finding` while it runs); both under `mu`, which no sink runs under.
struct StarsFinds {
    struct Request {
        std::shared_ptr<StarsSink> sink;
        std::vector<std::int64_t> ids;
    };
    std::mutex mu;
    std::deque<Request> queue;
    bool finding = false;
};

// How the Dorsk feature binds a sink to a library context, and the finder's queue; the
// composition fills it and hands it to the edits (desktop/edit_after.hpp).
struct StarsSinks {
    std::function<std::shared_ptr<StarsSink>(std::shared_ptr<LibCtx> ctx)> for_ctx;
    // The feature's threads, which outlive every edit; null: the edit's own (EditAfterEffects).
    ThreadGroup* threads = nullptr;
    std::shared_ptr<StarsFinds> finds = std::make_shared<StarsFinds>();
};

// Queues the request in `finds` and starts the worker on `owner` when none runs; a sink's failure
// is printed as "[dorsk] stars: {}". Nothing for an empty list, and the request is dropped when
// the worker cannot start. Answers whether the request was taken.
bool stars_after(ThreadGroup& owner, const std::shared_ptr<StarsFinds>& finds,
                 std::shared_ptr<StarsSink> sink, std::vector<std::int64_t> ids);

} // namespace kesta::app::dorsk
