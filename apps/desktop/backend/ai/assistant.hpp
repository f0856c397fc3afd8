#pragma once
// Registering the MCP server with the desktop AI client: where the client keeps its configuration,
// reading and rewriting its one entry there with backups, the state the page shows, and the texts
// the user pastes into other clients. Nothing is kept between calls; the client's file is the
// only state.
#include "kesta/app/ai_assistant.hpp"
#include "kesta/base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app::ai_assistant {

inline constexpr std::string_view kServerProgram = "zelvik-kesta-mcp";
inline constexpr std::string_view kBackupInfix = ".zelvik-backup-";
inline constexpr std::string_view kLogTarget = "zelvik_kesta_lib::ai_assistant";
// Failure texts the page maps to its own words.
inline constexpr std::string_view kConfigBroken = "ai-config-broken";
inline constexpr std::string_view kServerMissing = "ai-server-missing";
inline constexpr std::string_view kAppTemporary = "ai-app-temporary";
inline constexpr std::string_view kUnknownPath = "unknown path";

// Why the registration was not written: the client's file is one it must not touch, no server
// program beside the application, the application runs from a temporary place, or the system's
// text.
struct SetupError {
    enum class Kind : std::uint8_t { ConfigBroken, ServerMissing, AppTemporary, System };
    Kind kind = Kind::System;
    std::string message;

    static SetupError of(Kind kind);
    static SetupError system(std::string text) { return {Kind::System, std::move(text)}; }
    const std::string& text() const { return message; }
    friend bool operator==(const SetupError&, const SetupError&) = default;
};

// Backups are told apart by the call's time in milliseconds, kept whole however far the clock is.
using Stamp = unsigned __int128;

struct Places {
    std::filesystem::path config_dir;
    bool claude_found = false;
};

// The server entry to write: the program and its arguments.
struct Entry {
    std::filesystem::path command;
    std::vector<std::string> args;
};

struct Snippets {
    std::string json;
    std::string toml;
    std::string command;
    std::vector<std::string> args;
};

// The application's executable as the commands see it, when managed: tests put a fake program
// somewhere of their own. Without it the running executable counts.
struct Executable {
    std::filesystem::path path;
};

// The MCP program beside the running executable (/proc/self/exe); the bare name when that path
// cannot be read or has no folder.
std::filesystem::path server_path();
std::filesystem::path server_path(const std::filesystem::path& executable);
// "--data-dir" and the folder, then the bare flags of the rights given. Never "--allow-images" or
// "--library": a server started from the entry sends no pictures and picks its own library.
std::vector<std::string> server_args(const std::filesystem::path& data_dir, Rights rights);

// $XDG_CONFIG_HOME/Claude (or ~/.config/Claude); "unknown path" without either variable.
Result<Places, std::string> places();

ConfigRead read_config(const std::filesystem::path& config_dir);
// Sets the entry (or removes it, for none) and keeps every other member. A present file is backed
// up first (0600: it may hold other servers' keys); a link stays a link and its target is
// replaced atomically with its own mode; at most three backups remain. Fails with the system's
// text, or "ai-config-broken" for a file it must not touch; the file is then unchanged.
Result<void, SetupError> write_config(const std::filesystem::path& config_dir,
                                      const std::optional<Entry>& entry, Stamp stamp);
// Keeps the three backups with the largest stamps and deletes the other backups.
void remove_old_backups(const std::filesystem::path& config_dir);
bool runs_from_temporary_place(const std::filesystem::path& path);

Status status(const std::filesystem::path& config_dir, bool claude_found,
              const std::filesystem::path& server);
Snippets snippets(const std::filesystem::path& server, const std::filesystem::path& data_dir, Rights rights);

std::string stamp_text(Stamp stamp);
// Now, in milliseconds since the epoch; 0 before it.
Stamp stamp_now();

} // namespace kesta::app::ai_assistant

template <>
struct kesta::json::Record<kesta::app::ai_assistant::Snippets> {
    using T = kesta::app::ai_assistant::Snippets;
    static constexpr std::string_view name = "AssistantSnippets";
    static constexpr auto fields = StaticList{req("json", &T::json), req("toml", &T::toml),
                                              req("command", &T::command), req("args", &T::args)};
};
