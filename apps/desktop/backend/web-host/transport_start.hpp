#pragma once
// The start of an opened library under either transport, as Seams::start_services.
#include "kesta/app/app.hpp"
#include "kesta/app/state.hpp"

#include <memory>

namespace kesta::app {

// The background services of an opened library, with the loops of the feature folders.
void start_feature_services(App& app, std::shared_ptr<LibCtx> ctx);

// Closes the library's folder locks (and again at exit), then starts its background services.
void start_library_services(App& app, std::shared_ptr<LibCtx> ctx);

} // namespace kesta::app
