#pragma once
// The assistant's registration with the desktop AI client: the rights its entry grants, the state
// the page shows, and the rule that reads that state from the client's configuration file. The
// rule is pure; finding and reading the file is the registration's work.
#include "kesta/base/json.hpp"

#include <algorithm>
#include <filesystem>
#include <string>
#include <string_view>

namespace kesta::app::ai_assistant {

inline constexpr std::string_view kConfigFile = "claude_desktop_config.json";
// The entry's name under "mcpServers".
inline constexpr std::string_view kServerEntry = "zelvik-kesta";
inline constexpr std::string_view kAllowEdits = "--allow-edits";
inline constexpr std::string_view kAllowClientComments = "--allow-client-comments";

// What the registered assistant may do.
struct Rights {
    bool edits = false;
    bool client_comments = false;
    friend bool operator==(const Rights&, const Rights&) = default;
};

enum class Link { NoClaude, Disconnected, Connected, Moved, BrokenConfig };

struct Status {
    Link link = Link::NoClaude;
    Rights rights; // of the registered entry; none without one
    std::filesystem::path config_path;
    bool server_ready = false; // the MCP server program lies beside the application as a regular file
    bool temporary = false;    // the application runs from a temporary place
    friend bool operator==(const Status&, const Status&) = default;
};

// What reading the configuration file gave: no file, a file we must not touch (unreadable, not
// JSON, not an object, or an "mcpServers" that is not an object), or its top-level object. The
// object keeps each number as it was written, so a rewrite gives other programs' values back.
struct ConfigRead {
    enum class Outcome { Missing, Broken, Present };
    Outcome outcome = Outcome::Missing;
    json::Value object; // Present only
};

// The outcome of a configuration file's content: empty or blank content is an empty object.
inline ConfigRead config_of_text(std::string_view text) {
    if (text.find_first_not_of(" \t\n\r") == std::string_view::npos)
        return {ConfigRead::Outcome::Present, json::Value(json::Object{})};
    auto root = json::parse_value(text, json::Numbers::AsWritten);
    if (!root || !root->is_object())
        return {ConfigRead::Outcome::Broken, {}};
    if (const json::Value* servers = root->find("mcpServers"); servers && !servers->is_object())
        return {ConfigRead::Outcome::Broken, {}};
    return {ConfigRead::Outcome::Present, std::move(*root)};
}

struct LinkState {
    Link link = Link::NoClaude;
    Rights rights;
    friend bool operator==(const LinkState&, const LinkState&) = default;
};

// The link and rights from the configuration, this application's MCP server path, and whether the
// AI client is present (its configuration folder is a folder). An entry is "connected" only when
// its "command" is exactly `server_path`; an entry of another copy is "moved" and keeps the rights
// its "args" grant (flags compared whole), so the page can offer to repair it as it was.
inline LinkState link_state(const ConfigRead& config, std::string_view server_path, bool client_present) {
    const LinkState none{client_present ? Link::Disconnected : Link::NoClaude, {}};
    if (config.outcome == ConfigRead::Outcome::Broken)
        return {Link::BrokenConfig, {}};
    if (config.outcome == ConfigRead::Outcome::Missing)
        return none;
    const json::Value* servers = config.object.find("mcpServers");
    const json::Value* entry = servers ? servers->find(kServerEntry) : nullptr;
    if (!entry)
        return none;
    const json::Value* command = entry->find("command");
    const bool ours = command && command->as_string() && *command->as_string() == server_path;
    Rights rights;
    if (const json::Value* args = entry->find("args"); args && args->as_array()) {
        auto holds = [&](std::string_view flag) {
            return std::ranges::any_of(*args->as_array(), [&](const json::Value& a) {
                return a.as_string() && *a.as_string() == flag;
            });
        };
        rights = {holds(kAllowEdits), holds(kAllowClientComments)};
    }
    return {ours ? Link::Connected : Link::Moved, rights};
}

} // namespace kesta::app::ai_assistant

template <>
struct kesta::json::Record<kesta::app::ai_assistant::Rights> {
    using T = kesta::app::ai_assistant::Rights;
    static constexpr std::string_view name = "Rights";
    static constexpr auto fields =
        StaticList{dflt("edits", &T::edits), dflt("clientComments", &T::client_comments)};
    // [edits, clientComments] reads too.
    static constexpr bool seq_form = true;
};

template <>
struct kesta::json::Enum<kesta::app::ai_assistant::Link> {
    using E = kesta::app::ai_assistant::Link;
    static constexpr std::string_view name = "AssistantLink";
    static constexpr auto variants = names<E>({{E::NoClaude, "noClaude"},
                                               {E::Disconnected, "disconnected"},
                                               {E::Connected, "connected"},
                                               {E::Moved, "moved"},
                                               {E::BrokenConfig, "brokenConfig"}});
};

template <>
struct kesta::json::Record<kesta::app::ai_assistant::Status> {
    using T = kesta::app::ai_assistant::Status;
    static constexpr std::string_view name = "AssistantStatus";
    static constexpr auto fields =
        StaticList{req("link", &T::link), req("rights", &T::rights), req("configPath", &T::config_path),
                   req("serverReady", &T::server_ready), req("temporary", &T::temporary)};
};
