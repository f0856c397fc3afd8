#include "convert/convert_commands.hpp"

#include "convert/convert.hpp"
#include "convert/convert_args.hpp"
#include "convert/feature.hpp"
#include "road/binder.hpp"
#include "road/frame.hpp"

namespace kesta::app {
namespace convert_args {
// What to convert, how, where to, and whether a file already there is kept.
struct Start {
    std::vector<std::int64_t> ids;
    decode::ConvertOptions options;
    Dest dest;
    bool skip_existing = false;
    static constexpr auto keys() {
        using cmd::key;
        return StaticList{key("ids", &Start::ids), key("options", &Start::options), key("dest", &Start::dest),
                          key("skipExisting", &Start::skip_existing)};
    }
};
// What convert_info answers.
struct Info {
    bool video = true;
    bool running = false;
};
} // namespace convert_args
} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::convert_args::Info> {
    using T = kesta::app::convert_args::Info;
    static constexpr std::string_view name = "ConvertInfo";
    static constexpr auto fields = StaticList{req("video", &T::video), req("running", &T::running)};
};

namespace kesta::app {

namespace {

// The road runs this on its blocking pool, so the selection check runs there too; an exception
// out of the check answers "task: …" with the slot freed.
void cmd_convert_start(convert::ConvertFeature& feature, CommandCall& call) {
    cmd::LibArgs a;
    if (!cmd::take_lib_args(call, feature.library(), a))
        return;
    convert_args::Start args;
    if (!cmd::take_record(call, args))
        return;
    std::vector<std::int64_t> ids = std::move(args.ids);
    const decode::ConvertOptions& options = args.options;
    const Dest& dest = args.dest;
    const bool skip_existing = args.skip_existing;
    auto ctx = call_ctx(*a.state, a.lib);
    if (!ctx) {
        call.responder.fail(ctx.error());
        return;
    }
    std::optional<std::filesystem::path> folder;
    if (const auto* f = std::get_if<dest::Folder>(&dest))
        folder = f->path;
    answer(call.responder, convert::start(feature, *ctx, std::move(ids), options, folder, skip_existing));
}

void cmd_convert_cancel(convert::ConvertFeature& feature, CommandCall& call) {
    convert::cancel(feature);
    call.responder.ok(json::Value());
}

// `video` is always true: movies convert through the platform's exporter here.
void cmd_convert_info(convert::ConvertFeature& feature, CommandCall& call) {
    answer(call.responder,
           Result<convert_args::Info, std::string>(convert_args::Info{.running = convert::running(feature)}));
}

} // namespace

Result<void, std::string> register_convert_commands(CommandRouter& router, convert::ConvertFeature& feature) {
    auto& f = feature;
    return router.declare(
        Owner::Convert,
        {
            // The count of pictures the run takes on.
            command<convert_args::Start, std::uint64_t,
                    refusals<RefusalCode::busy, RefusalCode::not_a_folder>>(
                "convert_start", [&f](CommandCall& c) { cmd_convert_start(f, c); }),
            command<NoArgs, void>("convert_cancel", [&f](CommandCall& c) { cmd_convert_cancel(f, c); }),
            command<NoArgs, convert_args::Info>("convert_info",
                                                [&f](CommandCall& c) { cmd_convert_info(f, c); }),
        });
}

} // namespace kesta::app
