#pragma once
// JSON-RPC error answers of the assistant server.
#include <string>

namespace kesta::mcp {

inline constexpr int kParseError = -32700;
inline constexpr int kInvalidRequest = -32600;
inline constexpr int kMethodNotFound = -32601;
inline constexpr int kInvalidParams = -32602;

struct RpcError {
    int code = 0;
    std::string message;
    friend bool operator==(const RpcError&, const RpcError&) = default;
};

} // namespace kesta::mcp
