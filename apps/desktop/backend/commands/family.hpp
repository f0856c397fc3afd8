#pragma once
// What every library family is written with: its context (background/library_context.hpp) and
// the binding of a handler to it, as a feature's entry binds the feature:
//
//   return router.declare(Owner::Items, {
//       command<IdRating, void, refusals<RefusalCode::not_found>>("<the row's name>",
//                                                                 with_context(c, cmd_set_rating)),
//   });
//
// where `void cmd_set_rating(const LibraryContext& c, CommandCall& call)` (commands/item_edit.cpp).
#include "background/library_context.hpp"
#include "road/contract.hpp"
#include "road/router.hpp"

#include <memory>
#include <utility>

namespace kesta::app {

// The entry's handler: `handler(*held, call)`, what it holds (the context, or a family's own
// parts beside it) kept alive with the router.
template <class Held, class Handler>
auto with_context(const std::shared_ptr<Held>& held, Handler handler) {
    return [held, handler = std::move(handler)](CommandCall& call) { handler(*held, call); };
}

} // namespace kesta::app
