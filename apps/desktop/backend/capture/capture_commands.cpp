// With few callers in the capture level, g++ 12 at -O3 inlines the answers' json::Value moves and then
// reports the variant's other alternatives as "may be used uninitialized", a false positive of std::variant
// moves; it has to be silenced before the headers that hold that code.
#ifndef __clang__ // groups of g++ alone
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include "capture/capture_commands.hpp"

#include "capture/feature.hpp"
#include "road/binder.hpp"
#include "road/contract.hpp"
#include "road/router.hpp"

#include "kesta/core/text.hpp"

namespace kesta::app {
namespace capture_args {
// "screen", "window" or "area".
struct Mode {
    std::string mode;
    static constexpr auto keys() { return StaticList{cmd::key("mode", &Mode::mode)}; }
};
// What screenshot_info answers: `dir` is "" when there is no media folder.
struct Info {
    bool supported = false;
    bool shortcut = false;
    std::string dir;
};
} // namespace capture_args
} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::capture_args::Info> {
    using T = kesta::app::capture_args::Info;
    static constexpr std::string_view name = "ScreenshotInfo";
    static constexpr auto fields =
        StaticList{req("supported", &T::supported), req("shortcut", &T::shortcut), req("dir", &T::dir)};
};

namespace kesta::app {

namespace {

// The road runs this on its blocking pool; an escaping exception answers "task: …" there.
void cmd_screenshot_capture(capture::CaptureFeature& feature, CommandCall& call) {
    capture_args::Mode m;
    if (!cmd::take_record(call, m))
        return;
    answer(call.responder, feature.capture(m.mode));
}

// {"supported", "shortcut", "dir"}: `dir` is "" when there is no media folder.
void cmd_screenshot_info(const capture::CaptureFeature& feature, CommandCall& call) {
    auto dir = feature.capture_dir();
    capture_args::Info info{.supported = feature.provider() != nullptr,
                            .shortcut = feature.shortcut_on(),
                            .dir = dir ? core::lossy_utf8(dir->native()) : std::string()};
    answer(call.responder, Result<capture_args::Info, std::string>(std::move(info)));
}

} // namespace

Result<void, std::string> capture::register_capture_commands(CommandRouter& router, CaptureFeature& feature) {
    return router.declare(
        Owner::Capture,
        {
            // The new item's id; none when the capture was dismissed.
            command<capture_args::Mode, std::optional<std::int64_t>,
                    refusals<capture::overlap, capture::unsupported, RefusalCode::app_locked>>(
                "screenshot_capture", [&feature](CommandCall& c) { cmd_screenshot_capture(feature, c); }),
            command<NoArgs, capture_args::Info>(
                "screenshot_info", [&feature](CommandCall& c) { cmd_screenshot_info(feature, c); }),
        });
}

} // namespace kesta::app
