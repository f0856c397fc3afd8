#include "commands/convert.hpp"

#include "commands/convert_args.hpp"
#include "commands/frame.hpp"
#include "convert/convert.hpp"

namespace kesta::app {

namespace {

// The road runs this on its blocking pool, so the selection check runs there too; an exception
// out of the check answers "task: …" with the slot freed.
void cmd_convert_start(CommandCall& call) {
    cmd::LibArgs a;
    if (!cmd::take_lib_args(call, a))
        return;
    std::vector<std::int64_t> ids;
    decode::ConvertOptions options;
    Dest dest;
    bool skip_existing = false;
    if (!take(call, "ids", ids) || !take(call, "options", options) || !take(call, "dest", dest) ||
        !take(call, "skipExisting", skip_existing))
        return;
    auto ctx = call_ctx(*a.state, a.lib);
    if (!ctx) {
        call.responder.error_text(ctx.error());
        return;
    }
    std::optional<std::filesystem::path> folder;
    if (const auto* f = std::get_if<dest::Folder>(&dest))
        folder = f->path;
    answer(call.responder, convert::start(*call.app, *ctx, std::move(ids), options, folder, skip_existing));
}

void cmd_convert_cancel(CommandCall& call) {
    convert::cancel(*call.app);
    call.responder.ok(json::Value());
}

// `video` is always true: movies convert through the platform's exporter here.
void cmd_convert_info(CommandCall& call) {
    json::Object info;
    info.emplace("video", json::Value(true));
    info.emplace("running", json::Value(convert::running(*call.app)));
    call.responder.ok(json::Value(std::move(info)));
}

} // namespace

Result<void, std::string> register_convert_commands(CommandRouter& router) {
    return router.register_family(Owner::Actions, {{"convert_start", cmd_convert_start},
                                                   {"convert_cancel", cmd_convert_cancel},
                                                   {"convert_info", cmd_convert_info}});
}

} // namespace kesta::app
