/*
 * Binds the option, its cache and the keyword loop to the application's library, lock and bus. The
 * commands and the loop read the option through one shared cache, so a change by set_option
 * reaches the next pass without reading the file again.
 */
#include "iptc/feature.hpp"

#include "iptc/iptc_commands.hpp"
#include "library/applock.hpp"
#include "road/event_bus.hpp"
#include "road/router.hpp"

#include <utility>

namespace kesta::app::iptc_tags {

IptcFeature::IptcFeature(const FeatureContext& context)
    : library_(context.library), lock_(context.lock), threads_(context.app_stop) {}

IptcFeature::IptcFeature(const FeatureContext& context, std::shared_ptr<AppState> app_state,
                         std::shared_ptr<AppLock> lock, std::shared_ptr<EventBus> bus)
    : library_(std::move(app_state), EventSink([bus = std::move(bus)] { return bus; })),
      lock_(std::move(lock)), threads_(context.app_stop) {}

Result<void, std::string> IptcFeature::declare(CommandRouter& router) {
    return register_iptc_tags_commands(router, *this);
}

void IptcFeature::start() {
    (void)threads_.start("iptc-tags", loop());
}

std::vector<std::string> IptcFeature::stop(Deadline deadline) {
    return threads_.stop_and_join(deadline);
}

Cfg IptcFeature::option() const {
    return load_config(*cache_, library_.state().get());
}

Result<bool, std::string> IptcFeature::set_option(bool on, std::int64_t now_ms) {
    // Qualified, since the member of the same name hides the free function. Switching on at 5000
    // stores 5000; switching on again at 9000 keeps it.
    return iptc_tags::set_option(*cache_, library_.state().get(), on, now_ms);
}

std::function<bool()> IptcFeature::option_on() const {
    return [cache = cache_, state = library_.state()] { return load_config(*cache, state.get()).on; };
}

LoopDeps IptcFeature::loop_deps() const {
    LoopDeps deps;
    deps.option = [cache = cache_, state = library_.state()] { return load_config(*cache, state.get()); };
    // Without a lock the application counts as unlocked.
    deps.locked = [lock = lock_] { return lock && lock->is_locked(); };
    // Asked on each pass, so the loop follows a change of library.
    deps.current = [library = library_] { return library.ctx(); };
    deps.library_changed = [library = library_] { library.changed(); };
    return deps;
}

StopBody IptcFeature::loop() const {
    // The parts are gathered when loop() is called, then owned by the returned body.
    return [deps = loop_deps()](std::stop_token stop) { run_loop(stop, deps); };
}

} // namespace kesta::app::iptc_tags
