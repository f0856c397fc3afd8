// Built in a unit of its own at -O3, g++ 12 inlines the answers' json::Value moves and then reports
// the variant's other alternatives as "may be used uninitialized", a false positive of std::variant
// moves; it has to be silenced before the headers that hold that code.
#ifndef __clang__ // groups of g++ alone
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "ai/ai_assistant.hpp"

#include "ai/assistant.hpp"
#include "ai/feature.hpp"
#include "library/state.hpp"
#include "road/binder.hpp"
#include "road/contract.hpp"
#include "road/router.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace kesta::app {
namespace {

namespace ai = ai_assistant;
using ai_bridge::AiFeature;

struct SetArgs {
    std::optional<ai::Rights> rights; // none: disconnect
    static constexpr auto keys() { return StaticList{cmd::key("rights", &SetArgs::rights)}; }
};

struct SnippetArgs {
    // Not optional, unlike the field in SetArgs: there is no disconnect form of this request.
    ai::Rights rights;
    static constexpr auto keys() { return StaticList{cmd::key("rights", &SnippetArgs::rights)}; }
};

// On null the error has already been sent, so the caller just returns and must not answer again.
// Otherwise the pointer leads into the app state and is good only as long as that is.
const std::filesystem::path* data_dir(const AiFeature& f, CommandCall& call) {
    const auto& state = f.app_state();
    if (!state) {
        call.responder.error_text(state_not_managed_text(call.name()));
        return nullptr;
    }
    return &state->data_dir;
}

void cmd_status(const AiFeature& f, CommandCall& call) {
    auto places = ai::places();
    if (!places)
        return call.responder.error_text(places.error());
    // Nothing can fail from here on; the status is wrapped as a successful Result to fit answer().
    answer(call.responder, Result<ai::Status, std::string>(
                               ai::status(places->config_dir, places->claude_found, f.server_path())));
}

Result<ai::Status, ai::SetupError> set_registration(const std::filesystem::path& server,
                                                    const std::filesystem::path& data,
                                                    const std::optional<ai::Rights>& rights) {
    using Kind = ai::SetupError::Kind;
    auto places = ai::places();
    if (!places)
        return fail(ai::SetupError::system(std::move(places.error())));
    std::optional<ai::Entry> entry;
    // The server is checked only when connecting. Without rights the entry stays empty and goes to
    // write_config like that, so disconnecting works even after the server file has gone.
    if (rights) {
        std::error_code ec;
        // The overload with an error code does not throw: a path that cannot be examined counts as
        // missing.
        if (!std::filesystem::is_regular_file(server, ec))
            return fail(ai::SetupError::of(Kind::ServerMissing));
        // The entry records the server's path, which would lead nowhere once a temporary place is
        // gone.
        if (ai::runs_from_temporary_place(server))
            return fail(ai::SetupError::of(Kind::AppTemporary));
        entry = ai::Entry{server, ai::server_args(data, *rights)};
    }
    if (auto w = ai::write_config(places->config_dir, entry, ai::stamp_now()); !w)
        return fail(std::move(w.error()));
    // Asked for after the write, so the reply describes the registration as it now stands.
    return ai::status(places->config_dir, places->claude_found, server);
}

// The assistant family's codes, by the kind of its failure.
std::optional<Code> ai_refusal(const ai::SetupError& e) {
    // There is no default case, so a compiler that checks switches over enums can point out a kind
    // added later.
    switch (e.kind) {
    case ai::SetupError::Kind::ConfigBroken:
        return ai_bridge::config_broken;
    case ai::SetupError::Kind::ServerMissing:
        return ai_bridge::server_missing;
    case ai::SetupError::Kind::AppTemporary:
        return ai_bridge::app_temporary;
    case ai::SetupError::Kind::System:
        // A system failure has no code in this family and leaves the switch for the empty result
        // below.
        break;
    }
    return std::nullopt;
}

void cmd_snippets(const AiFeature& f, CommandCall& call) {
    SnippetArgs rec;
    if (!cmd::take_record(call, rec))
        return;
    const auto* data = data_dir(f, call);
    if (!data)
        return;
    answer(call.responder,
           Result<ai::Snippets, std::string>(ai::snippets(f.server_path(), *data, rec.rights)));
}

} // namespace

Result<void, std::string> register_ai_assistant_commands(CommandRouter& router, AiFeature& f) {
    // Two writes never interleave their read, backup and replacement of the client's file.
    auto writes = std::make_shared<std::mutex>();
    // The handler shares ownership of the mutex, which therefore lives as long as any copy of the
    // handler. The feature is held by reference and must outlive the registered commands.
    auto cmd_set = [writes, &f](CommandCall& call) {
        SetArgs rec;
        if (!cmd::take_record(call, rec))
            return;
        const auto* data = data_dir(f, call);
        if (!data)
            return;
        // Taken only after the arguments and the data folder are settled, so a refused request
        // never waits for another's write. It is held until the answer is given, so the status in
        // it cannot already reflect a later write.
        std::lock_guard lk(*writes);
        answer(call.responder, set_registration(f.server_path(), *data, rec.rights), ai_refusal);
    };
    // The refusals listed for ai_assistant_set are the three codes ai_refusal can return; a new
    // code there belongs in this list too.
    return router.declare(
        Owner::Ai,
        {
            command<NoArgs, ai::Status>("ai_assistant_status", [&f](CommandCall& c) { cmd_status(f, c); }),
            command<SetArgs, ai::Status,
                    refusals<ai_bridge::config_broken, ai_bridge::server_missing, ai_bridge::app_temporary>>(
                "ai_assistant_set", cmd_set),
            command<SnippetArgs, ai::Snippets>("ai_assistant_snippets",
                                               [&f](CommandCall& c) { cmd_snippets(f, c); }),
        });
}

} // namespace kesta::app
