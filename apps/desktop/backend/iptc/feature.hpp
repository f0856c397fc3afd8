#pragma once
// The embedded-keyword feature: the option "Convert IPTC attributes to tags" (its cache, over the
// data folder of the application state it is handed), its two commands, and the loop of
// "iptc-tags" in a thread group of its own, which start() starts and stop() stops and joins. The
// composition starts it among the background services, after the AI bridge.
#include "iptc/iptc_tags.hpp"
#include "road/feature.hpp"

#include "kesta/app/threads.hpp"
#include "kesta/base/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kesta::app {
class AppLock;
class AppState;
class CommandRouter;
class EventBus;
} // namespace kesta::app

namespace kesta::app::iptc_tags {

class IptcFeature final : public Feature {
public:
    // The App's stop also asks the loop to stop, at once. The context's library state and lock may
    // be null (a run without a library, without a lock file).
    explicit IptcFeature(const FeatureContext& context);
    // The same over a state, a lock and a bus of the caller's in place of the context's (each may
    // be null), for the tests above the features that build one beside their own state.
    IptcFeature(const FeatureContext& context, std::shared_ptr<AppState> app_state,
                std::shared_ptr<AppLock> lock, std::shared_ptr<EventBus> bus);

    Result<void, std::string> declare(CommandRouter& router) override;
    // Starts the loop on the feature's group; a thread the system refuses leaves it out.
    void start() override;
    std::vector<std::string> stop(Deadline deadline) override;
    void abandon() override { threads_.abandon(); }

    // The option, from the cache, loaded from the data folder on first use.
    Cfg option() const;
    // set_option over the feature's cache and data folder.
    Result<bool, std::string> set_option(bool on, std::int64_t now_ms);
    // Whether the option is on, for the families that queue re-read items again; it holds the
    // option's parts, not the feature.
    std::function<bool()> option_on() const;

    // What the loop takes: the option, the lock, the current library and "library-changed" on
    // the bus. Tests replace parts of it before they run a pass.
    LoopDeps loop_deps() const;
    // The body of "iptc-tags": run_loop over loop_deps until its stop. It holds the loop's parts,
    // not the feature.
    StopBody loop() const;
    ThreadGroup& threads() { return threads_.group(); }

private:
    CurrentLibrary library_;
    std::shared_ptr<AppLock> lock_;
    const std::shared_ptr<OptionCache> cache_ = std::make_shared<OptionCache>();
    FeatureThreads threads_;
};

} // namespace kesta::app::iptc_tags
