#pragma once
// The assistant server: the handler's answers (server description, tools/list, tools/call and the
// methods it does not offer) and the JSON-RPC service over a pair of file descriptors, one message
// per line each way.
#include "catalogue.hpp"

#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/mcp/state.hpp"
#include "kesta/mcp/tools.hpp"

#include <memory>
#include <string>
#include <string_view>

namespace kesta::mcp {

inline constexpr std::string_view kServerName = "zelvik-kesta";
inline constexpr std::string_view kServerVersion = "0.1.0";
inline constexpr std::string_view kLatestRevision = "2025-11-25";
// Spoken per request in "_meta", never over initialize.
inline constexpr std::string_view kStatelessRevision = "2026-07-28";
inline constexpr std::string_view kRevisionMeta = "io.modelcontextprotocol/protocolVersion";
inline constexpr std::string_view kServerInfoMeta = "io.modelcontextprotocol/serverInfo";

// The instructions text for the two permission flags.
std::string instructions(bool allow_images, bool allow_edits);
// The InitializeResult without its protocolVersion: capabilities, serverInfo, instructions.
json::Value server_description(const Kesta& kesta);
// The revision that initialize answers for the one the client asked for.
std::string_view negotiate_revision(const json::Value* requested);

struct ServeSetup {
    std::shared_ptr<const Kesta> kesta;
    ToolCatalogue catalogue;
    std::shared_ptr<ToolBodies> bodies;
};

// Serves until `in_fd` ends. Orderly when the client initialised; the failure's text otherwise
// ("connection closed before initialize", or a read error). Jobs still running at the end are
// waited for; their answers go nowhere. Throws std::system_error only when the service's threads
// cannot be started.
Result<void, std::string> serve(int in_fd, int out_fd, ServeSetup setup);

} // namespace kesta::mcp
