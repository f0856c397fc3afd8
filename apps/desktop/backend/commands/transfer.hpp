#pragma once
// Copying or moving library items, with the other files of their shots, into a source folder.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"
#include "kesta/core/transfer.hpp"
#include "road/refusal.hpp"

#include <optional>
#include <string>

namespace kesta::app {

class CommandRouter;

// The refusal code of a failed transfer: the destination's kind, else the store's code.
std::optional<RefusalCode> transfer_refusal(const core::TransferError& e);

// Registers transfer_items.
Result<void, std::string> register_transfer_commands(CommandRouter& router, LibraryContextPtr c);

} // namespace kesta::app
