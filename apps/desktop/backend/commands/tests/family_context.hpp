#pragma once
// The library families' context over a test's road: the App's parts as the composition hands them,
// with the road's scripted Dorsk star sinks for a rating's after-effect. A test changes a part
// (a seam) before it declares the families that hold the context.
#include "background/library_context.hpp"

#include "library_commands_support.hpp"

#include <memory>

namespace kesta::app::testing {

inline std::shared_ptr<LibraryContext> family_context(Road& road) {
    auto c = std::make_shared<LibraryContext>(road.app);
    c->after.stars = road.stars;
    return c;
}

} // namespace kesta::app::testing
