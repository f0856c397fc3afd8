#pragma once
// What command wrappers share beyond the road itself: the library context of the call.
#include "road/router.hpp"

#include "library/state.hpp"

#include <memory>
#include <string>

namespace kesta::app {

// The current library context for the whole of one call, checked against the call's `lib`
// (absent or null: no check). A `lib` of another library, or an empty one, fails with
// lib_switched "Kho ảnh vừa đổi, thao tác bị huỷ" before any work starts.
Result<std::shared_ptr<LibCtx>, Failure> call_ctx(const AppState& state,
                                                  const std::optional<std::string>& lib);

} // namespace kesta::app
