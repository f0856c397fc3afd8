#pragma once
// The shape every feature follows. A feature is one object built by the composition above the
// features, with what it needs handed to its constructor (the application state, the host that
// carries its events, the seams its tests replace). It then
//   declare(router)  registers its command family, once, before the first call;
//   start()          begins its own work (jobs it installs, services it runs);
//   stop(deadline)   asks its threads to stop and joins them by `deadline`.
// Its threads belong to a ThreadGroup of its own; the composition registers stop() as an exit
// step of the App, so nothing it started outlives the exit.
#include "kesta/app/threads.hpp"
#include "kesta/base/result.hpp"

#include <string>
#include <vector>

namespace kesta::app {

class CommandRouter;

class Feature {
public:
    virtual ~Feature() = default;

    virtual Result<void, std::string> declare(CommandRouter& router) = 0;
    virtual void start() = 0;
    // The names of the threads still running at `deadline`.
    virtual std::vector<std::string> stop(Deadline deadline) = 0;
};

} // namespace kesta::app
