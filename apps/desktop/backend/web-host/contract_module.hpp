#pragma once
// The page's typed command module (apps/desktop/web/src/api/contract.gen.ts), printed from the
// contracts the families declared on a router (road/contract.hpp).
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

// The module's text for every row of the command table: each declared contract with its
// argument, answer and refusal types, every other row as pending. Fails when two different
// C++ types would take one TypeScript name.
Result<std::string, std::string> contract_module(const CommandRouter& router);

} // namespace kesta::app
