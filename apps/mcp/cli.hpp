#pragma once
// The command line of zelvik-kesta-mcp.
#include "kesta/mcp/state.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

namespace kesta::mcp {

inline constexpr std::string_view kUsage =
    "usage: zelvik-kesta-mcp [--library <name>] [--allow-images[=true|false]] [--allow-edits[=true|false]] "
    "[--allow-client-comments[=true|false]] [--data-dir <dir>]";

// A line for standard error and the exit status (2 for every command-line failure and for help).
struct CliStop {
    std::string line;
    int status = 2;
};

// Reads the arguments after the program name; the first failure stops. The data folder comes from
// --data-dir, else from `default_dir` (the application's, unless a test gives another).
std::variant<KestaOptions, CliStop> parse_command_line(
    std::span<const std::string_view> args,
    const std::function<std::optional<std::filesystem::path>()>& default_dir = default_data_dir);

} // namespace kesta::mcp
