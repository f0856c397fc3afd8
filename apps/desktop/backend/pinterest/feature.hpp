#pragma once
// The Pinterest window's feature: the list of pictures its side panel shows and the page's token
// (the Pinterest state, pinterest/state.hpp), the thumbnails it takes from the application
// state and the window host that opens the window. No thread of its own.
#include "pinterest/state.hpp"
#include "road/feature.hpp"

#include "kesta/app/windows.hpp"
#include "kesta/base/result.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {
class AppState;
class CommandRouter;
class ShellServices;
} // namespace kesta::app

namespace kesta::app::pinterest {

class PinterestFeature final : public Feature {
public:
    // The context's desktop carries the shell's windows and clipboard; its library state may be
    // null (a run without a library); its window host answers none in a shell that builds no
    // windows.
    PinterestFeature(const FeatureContext& context, std::shared_ptr<Pinterest> state);
    // The same over a library state and a window host of the caller's in place of the context's,
    // for the tests above the features that build one beside their own state.
    PinterestFeature(const FeatureContext& context, std::shared_ptr<Pinterest> state,
                     std::shared_ptr<AppState> app_state, WindowHostHandle windows);

    Result<void, std::string> declare(CommandRouter& router) override;
    void start() override {}
    std::vector<std::string> stop(Deadline) override { return {}; }

    ShellServices& desktop() const { return *desktop_; }
    Pinterest& state() const { return *state_; }
    const std::shared_ptr<Pinterest>& state_ptr() const { return state_; }
    // Empties the side panel's list once the Pinterest window is gone.
    void window_gone(std::string_view label) const;
    const CurrentLibrary& library() const { return library_; }
    const AppState* app_state() const { return library_.state().get(); }
    std::shared_ptr<WindowHost> windows() const { return windows_ ? windows_() : nullptr; }

private:
    std::shared_ptr<ShellServices> desktop_;
    std::shared_ptr<Pinterest> state_;
    CurrentLibrary library_;
    WindowHostHandle windows_;
};

} // namespace kesta::app::pinterest
