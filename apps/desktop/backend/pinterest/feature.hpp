#pragma once
// The Pinterest window's feature: the list of pictures its side panel shows and the page's token
// (the Pinterest state, library/early_states.hpp), the thumbnails it takes from the application
// state and the window host that opens the window. No thread of its own.
#include "library/early_states.hpp"
#include "road/feature.hpp"

#include "kesta/app/windows.hpp"
#include "kesta/base/result.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kesta::app {
class App;
class AppState;
class CommandRouter;
} // namespace kesta::app

namespace kesta::app::pinterest {

class PinterestFeature final : public Feature {
public:
    // `host` carries the shell's windows and clipboard; `app_state` may be null (a run without a
    // library); `windows` answers the shell's window host, none in a shell that builds no windows.
    PinterestFeature(App& host, std::shared_ptr<Pinterest> state, std::shared_ptr<AppState> app_state,
                     WindowHostHandle windows);

    Result<void, std::string> declare(CommandRouter& router) override;
    void start() override {}
    std::vector<std::string> stop(Deadline) override { return {}; }

    App& host() const { return host_; }
    Pinterest& state() const { return *state_; }
    const AppState* app_state() const { return app_state_.get(); }
    std::shared_ptr<WindowHost> windows() const { return windows_ ? windows_() : nullptr; }

private:
    App& host_;
    std::shared_ptr<Pinterest> state_;
    std::shared_ptr<AppState> app_state_;
    WindowHostHandle windows_;
};

} // namespace kesta::app::pinterest
