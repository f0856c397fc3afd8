// None of these reads `lib`: they act on whatever library is current when they run.
#include "collect/collect.hpp"

#include "collect/dirs.hpp"
#include "collect/feature.hpp"
#include "collect/server_state.hpp"
#include "library/state.hpp"
#include "road/binder.hpp"
#include "road/contract.hpp"
#include "road/router.hpp"

#include "kesta/base/json.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library_core.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

namespace kesta::app {
namespace collect_args {

// Each field may be empty on its own account: the port when no server handle is held, the two
// folder fields when there is no usable folder. The folder fields are filled together or not at
// all.
struct StatusReply {
    std::optional<std::uint16_t> port;
    std::optional<std::int64_t> folder_id;
    std::optional<std::string> download_dir;
};

// An empty id is a valid request: it withdraws the current library's choice.
struct ChosenFolder {
    std::optional<std::int64_t> folder_id;
    static constexpr auto keys() { return StaticList{cmd::key("folderId", &ChosenFolder::folder_id)}; }
};

} // namespace collect_args
} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::collect_args::StatusReply> {
    using T = kesta::app::collect_args::StatusReply;
    static constexpr std::string_view name = "CollectStatusReply";
    static constexpr auto fields = StaticList{req("port", &T::port), req("folderId", &T::folder_id),
                                              req("downloadDir", &T::download_dir)};
};

namespace kesta::app {

namespace {

using namespace collect_args;
using collect::CollectFeature;

void cmd_collect_status(CollectFeature& f, CommandCall& call) {
    StatusReply reply;
    {
        CollectServer& server = *f.server();
        // The lock ends with this block, so the folder look below, which reads a file and the
        // library, never holds up a stop or a token revocation waiting for the slot.
        std::lock_guard lk(server.mu);
        if (server.handle)
            reply.port = server.handle->port();
    }
    // No default is proposed here: an unset library shows no folder.
    const collect::ChosenDir chosen = collect::current_dir(f);
    // Offline, Unset and Unavailable all leave both folder fields empty, so the reply does not
    // tell them apart.
    if (const auto* ready = std::get_if<collect::Ready>(&chosen)) {
        reply.folder_id = ready->id;
        reply.download_dir = ready->path;
    }
    answer(call.responder, Result<StatusReply, std::string>(std::move(reply)));
}

// Checks the id against the open library's own folders before recording it under that library's
// key, so the file gets no id that was unusable at the time of choosing.
Result<void, std::string> choose_dir(CollectFeature& f, std::optional<std::int64_t> folder_id) {
    const auto& state = f.app_state();
    auto ctx = state ? state->ctx() : nullptr;
    if (!ctx)
        return fail(std::string(collect::kAppNotReady));
    // Clearing skips the folder check, so a choice whose folder has gone offline can still be
    // withdrawn.
    if (folder_id) {
        auto folders = ctx->lib->folders().folders();
        if (!folders)
            return fail(folders.error().text());
        bool usable = false;
        // Inside the loop `f` is a library folder and hides the feature. The id alone is not
        // enough: with id 7 requested, a folder 7 of kind "dir" that is offline leaves `usable`
        // false and the request is refused.
        for (const auto& f : *folders)
            usable = usable || (f.id == *folder_id && f.kind == "dir" && f.online);
        if (!usable)
            return fail(std::string(collect::kNotOnlineDir));
    }
    if (auto r = collect::set_dir(f.dirs(), state->data_dir, ctx->key, folder_id); !r)
        return fail(r.error().message());
    return {};
}

void cmd_set_collect_dir(CollectFeature& f, CommandCall& call) {
    ChosenFolder a;
    if (!cmd::take_record(call, a))
        return;
    answer(call.responder, choose_dir(f, a.folder_id));
}

void cmd_revoke_collect_tokens(CollectFeature& f, CommandCall& call) {
    CollectServer& server = *f.server();
    // Held through the revocation, because a stop empties the slot under the same mutex; the
    // handle therefore stays in place until the call returns.
    std::lock_guard lk(server.mu);
    if (!server.handle)
        return call.responder.error_text("collect server not running");
    if (auto r = server.handle->revoke_all_tokens(); !r)
        return call.responder.error_text(r.error().message());
    call.responder.ok(json::Value());
}

} // namespace

// The handlers capture the feature by reference, so it must outlive every call the router makes to
// them.
Result<void, std::string> register_collect_commands(CommandRouter& router, CollectFeature& f) {
    return router.declare(
        Owner::Collect, {
                            command<NoArgs, StatusReply>("collect_status",
                                                         [&f](CommandCall& c) { cmd_collect_status(f, c); }),
                            command<ChosenFolder, void>("set_collect_dir",
                                                        [&f](CommandCall& c) { cmd_set_collect_dir(f, c); }),
                            command<NoArgs, void>("revoke_collect_tokens",
                                                  [&f](CommandCall& c) { cmd_revoke_collect_tokens(f, c); }),
                        });
}

} // namespace kesta::app
