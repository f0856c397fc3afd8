/*
 * Wires the Pinterest feature to its context, declares its commands and empties the picture list
 * when its window goes.
 */
#include "pinterest/feature.hpp"

#include "pinterest/pinterest.hpp"

#include "library/state.hpp"

#include <utility>

namespace kesta::app::pinterest {

// Passes the context's own library state and window host to the other constructor, which does all
// the initialising.
PinterestFeature::PinterestFeature(const FeatureContext& context, std::shared_ptr<Pinterest> state)
    : PinterestFeature(context, std::move(state), context.library.state(), context.windows) {}

// Only the library state and window host are replaced; the desktop and the library events still
// come from the context.
PinterestFeature::PinterestFeature(const FeatureContext& context, std::shared_ptr<Pinterest> state,
                                   std::shared_ptr<AppState> app_state, WindowHostHandle windows)
    : desktop_(context.desktop), state_(std::move(state)),
      library_(std::move(app_state), context.library.events()), windows_(std::move(windows)) {}

Result<void, std::string> PinterestFeature::declare(CommandRouter& router) {
    return register_pinterest_commands(router, *this);
}

void PinterestFeature::window_gone(std::string_view label) const {
    if (label == "pinterest")
        state_->entries.lock()->clear();
}

} // namespace kesta::app::pinterest
