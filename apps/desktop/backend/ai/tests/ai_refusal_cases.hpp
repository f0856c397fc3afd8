#pragma once
// The assistant's refusals for the whole table of codes, over a client folder and a program of the
// test's own. The road has the assistant's family, and `ai` is the feature that declared it.
#include "ai/feature.hpp"
#include "refusal_cases_support.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace kesta::app::testing::refusals {

inline void ai_refusals(Road& road, ai_bridge::AiFeature& ai, SentCodes& sent) {
    // The program's path lies in a translocated copy, so once it exists it is temporary.
    const std::filesystem::path config = road.library.core_lib.dir / "config";
    const std::filesystem::path exe = road.library.core_lib.dir / "AppTranslocation" / "X" / "zelvik-kesta";
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    ai.set_executable(exe);
    const std::string connect = R"({"rights":{"edits":true}})";
    expect_refusal(road.call("ai_assistant_set", connect), "ai_assistant_set", ai_bridge::server_missing,
                   "ai-server-missing");
    std::filesystem::create_directories(exe.parent_path());
    std::ofstream(exe.parent_path() / "zelvik-kesta-mcp") << "";
    expect_refusal(road.call("ai_assistant_set", connect), "ai_assistant_set", ai_bridge::app_temporary,
                   "ai-app-temporary");
    std::filesystem::create_directories(config / "Claude");
    std::ofstream(config / "Claude" / "claude_desktop_config.json") << "[]";
    expect_refusal(road.call("ai_assistant_set", R"({"rights":null})"), "ai_assistant_set",
                   ai_bridge::config_broken, "ai-config-broken");
    ::unsetenv("XDG_CONFIG_HOME");
    note_sent(sent, "ai_assistant_set", {"ai_server_missing", "ai_app_temporary", "ai_config_broken"});
}

} // namespace kesta::app::testing::refusals
