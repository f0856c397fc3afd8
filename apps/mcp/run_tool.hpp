#pragma once
// One tool call: its arguments read into the tool's record, its body run as one job on the blocking
// pool, and the body's outcome shaped into the call's result.
#include "rpc.hpp"

#include "kesta/base/blocking_pool.hpp"
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/mcp/tools.hpp"

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kesta::mcp {

using BodyOutcome = std::variant<json::Value, Picture, ToolError>;
// The body with its state reference and arguments, ready to run on a blocking thread.
using ToolJob = std::move_only_function<BodyOutcome()>;
// A tool's handler: reads the arguments and prepares the job. Stateless.
using ToolHandler = Result<ToolJob, RpcError> (*)(std::shared_ptr<const Kesta> kesta,
                                                  std::shared_ptr<ToolBodies> bodies,
                                                  const json::Value* arguments);

// The handler of a tool name of the catalogue; nullptr for any other name.
ToolHandler tool_handler(std::string_view name);

// What recent_items searches for: `hours` held to 1..8760 (24 when absent), `limit` as given.
SearchArgs recent_search(const RecentArgs& args);

// Runs the job on the pool and hands its outcome to `done`, on the pool's thread. An exception
// leaving the body, or a job the pool drops without running, gives "internal error".
void run_tool(BlockingPool& pool, ToolJob job, std::move_only_function<void(BodyOutcome)> done);

// The CallToolResult of an outcome: compact JSON text, a picture with its caption, or the error's
// message flagged isError.
json::Value tool_result(BodyOutcome outcome);
json::Value error_result(std::string message);

} // namespace kesta::mcp
