#pragma once
// The shape every feature follows. A feature is one object built by the composition above the
// features, with what it needs handed to its constructor (the application state, the host that
// carries its events, other features' public handles, the seams its tests replace). It then
//   declare(router)  registers its command family, once, before the first call; the handlers
//                    hold the feature itself, never look it up;
//   start()          begins its own work (jobs it installs, services it runs);
//   stop(deadline)   asks its threads to stop and joins them by `deadline`.
// Its threads belong to FeatureThreads of its own; the composition hands the feature to
// stop_at_exit, so nothing it started outlives the App's exit.
#include "kesta/app/threads.hpp"
#include "kesta/base/result.hpp"

#include <functional>
#include <memory>
#include <stop_token>
#include <string>
#include <vector>

namespace kesta::app {

class App;
class CommandRouter;

class Feature {
public:
    virtual ~Feature() = default;

    virtual Result<void, std::string> declare(CommandRouter& router) = 0;
    virtual void start() = 0;
    // The names of the threads still running at `deadline`.
    virtual std::vector<std::string> stop(Deadline deadline) = 0;
    // Gives up on the threads a stop left running, so that the process's exit does not wait.
    virtual void abandon() {}
};

// A feature's thread group. The App's exit asks the App's threads to stop before it runs any step;
// the group hears that at the same moment.
class FeatureThreads {
public:
    explicit FeatureThreads(App& host);
    FeatureThreads(const FeatureThreads&) = delete;
    FeatureThreads& operator=(const FeatureThreads&) = delete;

    ThreadGroup& group() { return group_; }
    Result<void, std::string> start(std::string name, StopBody body) {
        return group_.start(std::move(name), std::move(body));
    }
    std::vector<std::string> stop_and_join(Deadline deadline) { return group_.stop_and_join(deadline); }
    void abandon() { group_.abandon(); }

private:
    // Declared first: the callback goes before the group it stops.
    ThreadGroup group_;
    std::stop_callback<std::function<void()>> on_app_stop_;
};

// Registers feature->stop() as an exit step of `app`: what did not stop by the exit's deadline is
// abandoned. A feature's threads use the App's state, so they also end when the App drops its
// steps, before that state goes, for an App dropped without its exit (tests do this).
void stop_at_exit(App& app, std::shared_ptr<Feature> feature);

} // namespace kesta::app
