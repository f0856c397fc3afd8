#pragma once
// The Dorsk side of a rating edit: the pictures of Dorsk albums among the edited items get their
// new stars sent to the service. The Dorsk jobs register the sink that finds those pictures and
// queues their stars; until then a rating edit sends nothing.
#include "kesta/app/threads.hpp"
#include "kesta/base/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kesta::app {
class App;
class LibCtx;
class ThreadGroup;
} // namespace kesta::app

namespace kesta::app::dorsk {

// Bound to the library of the edit.
class StarsSink {
public:
    virtual ~StarsSink() = default;
    // Finds the Dorsk pictures among the items and hands their stars to the star queue. Runs on
    // the "dorsk-stars-find" thread; may block on the library, never on the service.
    virtual Result<void, std::string> queue_stars(std::span<const std::int64_t> ids) = 0;
};

// How the Dorsk jobs bind a sink to a library context; registered with the App by them.
struct StarsSinks {
    std::function<std::shared_ptr<StarsSink>(std::shared_ptr<LibCtx> ctx)> for_ctx;
};

// Runs the sink on a "dorsk-stars-find" thread of `owner`; a failure is printed as
// "[dorsk] stars: {}". Nothing for an empty list or when the thread cannot start. Answers whether
// a thread was started.
bool stars_after(ThreadGroup& owner, std::shared_ptr<StarsSink> sink, std::vector<std::int64_t> ids);

// stars_after on the App's threads for the context of the job that made the edit.
bool stars_after(const App& app, std::shared_ptr<LibCtx> ctx, std::vector<std::int64_t> ids);

} // namespace kesta::app::dorsk
