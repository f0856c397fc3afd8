/*
 * Gives features their view of the application and ties their threads to its exit. FeatureContext
 * wraps the App in lookups, through which CurrentLibrary finds the state and sends events, and
 * LibrarySwitches subscribes to the bus. FeatureThreads passes the App's stop request on to a
 * feature's own group, and stop_at_exit later joins those threads, or abandons them at the
 * deadline.
 */
#include "road/feature.hpp"

#include "road/road_events.hpp"

#include "desktop/menu_language.hpp"
#include "kesta/app/app.hpp"
#include "library/applock.hpp"
#include "library/state.hpp"

#include <chrono>
#include <utility>

namespace kesta::app {
namespace {

// Owns the feature on behalf of the exit step. Copying is deleted because each copy's destructor
// would stop the feature again.
struct ExitStep {
    std::shared_ptr<Feature> feature;
    explicit ExitStep(std::shared_ptr<Feature> f) : feature(std::move(f)) {}
    ExitStep(const ExitStep&) = delete;
    ExitStep& operator=(const ExitStep&) = delete;
    // Covers an App that drops its steps without running them; the distant deadline leaves the
    // threads time to end. After a normal exit this is a second stop, so Feature::stop must accept
    // being called again, even after abandon.
    ~ExitStep() { (void)feature->stop(Deadline::clock::now() + std::chrono::hours(24)); }
};

} // namespace

CurrentLibrary::CurrentLibrary(std::shared_ptr<AppState> state, EventSink events)
    : state_([state = std::move(state)] { return state; }), events_(std::move(events)) {}

CurrentLibrary::CurrentLibrary(StateOf state, EventSink events)
    : state_(std::move(state)), events_(std::move(events)) {}

std::shared_ptr<AppState> CurrentLibrary::state() const {
    return state_ ? state_() : nullptr;
}

std::shared_ptr<LibCtx> CurrentLibrary::ctx() const {
    auto state = this->state();
    return state ? state->ctx() : nullptr;
}

// False without an application state. With a state but no context open, a null ctx compares equal
// and counts as current.
bool CurrentLibrary::is_current(const std::shared_ptr<LibCtx>& ctx) const {
    auto state = this->state();
    return state && state->ctx() == ctx;
}

void CurrentLibrary::changed() const {
    events_.send(road_events::library_changed);
}

void CurrentLibrary::changed_if_current(const std::shared_ptr<LibCtx>& ctx) const {
    if (is_current(ctx))
        changed();
}

void CurrentLibrary::detail_changed(std::span<const std::int64_t> ids) const {
    events_.send(road_events::detail_changed, DetailChanged{{ids.begin(), ids.end()}});
}

LibrarySwitches::Listening& LibrarySwitches::Listening::operator=(Listening&& other) noexcept {
    if (this != &other) {
        // Unlistens what this object held before taking over the other's ids. The exchanges leave
        // the other empty, so its destructor does not remove the listeners just moved here.
        reset();
        bus_ = std::exchange(other.bus_, {});
        ids_ = std::exchange(other.ids_, {});
    }
    return *this;
}

// Does nothing for a bus that is already gone, and can be repeated. An emit under way on another
// thread may still call the listener after this returns, so what it captures must allow for that.
void LibrarySwitches::Listening::reset() {
    if (auto bus = std::exchange(bus_, {}).lock())
        for (EventBus::Id id : ids_)
            bus->unlisten(id);
    ids_.clear();
}

LibrarySwitches::Listening LibrarySwitches::listen(std::function<void()> heard) const {
    return listen_to({road_events::library_switched.name}, std::move(heard));
}

LibrarySwitches::Listening LibrarySwitches::listen_changes(std::function<void()> heard) const {
    return listen_to({road_events::library_changed.name, road_events::library_switched.name},
                     std::move(heard));
}

LibrarySwitches::Listening LibrarySwitches::listen_to(std::initializer_list<std::string_view> names,
                                                      std::function<void()> heard) const {
    // The bus is looked up once, at this call: with none, the empty Listening returned stays
    // silent even if a bus is registered later.
    auto bus = bus_ ? bus_() : nullptr;
    if (!bus)
        return {};
    std::vector<EventBus::Id> ids;
    // Each name gets its own listener with its own copy of the callback, and the ids are kept
    // together so that one reset removes them all.
    for (std::string_view name : names)
        ids.push_back(bus->listen(std::string(name), [heard](const json::Value&) { heard(); }));
    return Listening(bus, std::move(ids));
}

// State, bus and window host are looked up through the App at each use, so the App must outlive
// the context. The services, menu language, lock and stop token are taken now, so a lock
// registered later is not picked up.
FeatureContext::FeatureContext(App& app)
    : library(CurrentLibrary::StateOf([&app] { return app.state<AppState>(); }),
              EventSink([&app] { return app.state<EventBus>(); })),
      desktop(app.services_ptr()), windows([&app] { return app.state<WindowHost>(); }),
      menu_language(app::menu_language(app)), switches([&app] { return app.state<EventBus>(); }),
      lock(app.state<AppLock>()), app_stop(app.threads().threads().token()) {}

// If the App's stop was already requested, the callback runs inside this constructor, when group_
// must already exist.
FeatureThreads::FeatureThreads(std::stop_token app_stop)
    : on_app_stop_(std::move(app_stop), std::function<void()>([this] { group_.request_stop(); })) {}

FeatureThreads::FeatureThreads(App& host) : FeatureThreads(host.threads().threads().token()) {}

void stop_at_exit(App& app, std::shared_ptr<Feature> feature) {
    // Shared, so that copies of the lambda refer to one ExitStep, whose destructor runs once the
    // last of them is gone.
    auto step = std::make_shared<ExitStep>(std::move(feature));
    app.threads().on_exit([step](Deadline deadline) {
        auto left = step->feature->stop(deadline);
        // As the App does with its own: what did not stop by the deadline is not waited for.
        if (!left.empty())
            step->feature->abandon();
        return left;
    });
}

} // namespace kesta::app
