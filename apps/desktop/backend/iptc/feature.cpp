#include "iptc/feature.hpp"

#include "iptc/iptc_commands.hpp"
#include "library/applock.hpp"
#include "road/event_bus.hpp"

#include "kesta/base/json_value.hpp"

#include <utility>

namespace kesta::app::iptc_tags {

IptcFeature::IptcFeature(App& host, std::shared_ptr<AppState> app_state, std::shared_ptr<AppLock> lock,
                         std::shared_ptr<EventBus> bus)
    : app_state_(std::move(app_state)), lock_(std::move(lock)), bus_(std::move(bus)), threads_(host) {}

Result<void, std::string> IptcFeature::declare(CommandRouter& router) {
    return register_iptc_tags_commands(router, *this);
}

std::vector<std::string> IptcFeature::stop(Deadline deadline) {
    return threads_.stop_and_join(deadline);
}

Cfg IptcFeature::option() const {
    return load_config(*cache_, app_state_.get());
}

Result<bool, std::string> IptcFeature::set_option(bool on, std::int64_t now_ms) {
    return iptc_tags::set_option(*cache_, app_state_.get(), on, now_ms);
}

std::function<bool()> IptcFeature::option_on() const {
    return [cache = cache_, state = app_state_] { return load_config(*cache, state.get()).on; };
}

LoopDeps IptcFeature::loop_deps() const {
    LoopDeps deps;
    deps.option = [cache = cache_, state = app_state_] { return load_config(*cache, state.get()); };
    deps.locked = [lock = lock_] { return lock && lock->is_locked(); };
    deps.current = [state = app_state_]() -> std::shared_ptr<LibCtx> {
        return state ? state->ctx() : nullptr;
    };
    deps.library_changed = [bus = bus_] {
        if (bus)
            bus->emit("library-changed", json::Value());
    };
    return deps;
}

StopBody IptcFeature::loop() const {
    return [deps = loop_deps()](std::stop_token stop) { run_loop(stop, deps); };
}

} // namespace kesta::app::iptc_tags
