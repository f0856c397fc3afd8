#pragma once
// What command wrappers share beyond the road itself: the application state they work on and
// the library context of the call.
#include "road/router.hpp"

#include "library/state.hpp"

#include <memory>
#include <string>

namespace kesta::app {

// The application state of a wrapper that takes `state`; before setup has registered it the
// call fails with "state not managed for field `state` on command `{name}`".
Result<std::shared_ptr<AppState>, std::string> need_state(const CommandCall& call);

// The current library context for the whole of one call, checked against the call's `lib`
// (absent or null: no check). A `lib` of another library, or an empty one, fails with
// lib_switched "Kho ảnh vừa đổi, thao tác bị huỷ" before any work starts.
Result<std::shared_ptr<LibCtx>, Failure> call_ctx(const AppState& state,
                                                  const std::optional<std::string>& lib);

} // namespace kesta::app
