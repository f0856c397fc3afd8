#include "commands/capture.hpp"

#include "capture/capture.hpp"
#include "road/router.hpp"

#include "kesta/core/text.hpp"

namespace kesta::app {

namespace {

// The road runs this on its blocking pool; an escaping exception answers "task: …" there.
void cmd_screenshot_capture(CommandCall& call) {
    std::string mode;
    if (!take(call, "mode", mode))
        return;
    answer(call.responder, capture::capture(*call.app, mode));
}

// {"supported", "shortcut", "dir"}: `dir` is "" when there is no media folder.
void cmd_screenshot_info(CommandCall& call) {
    auto dir = capture::capture_dir(*call.app);
    json::Object info;
    info.emplace("supported", json::Value(capture::provider_of(*call.app) != nullptr));
    info.emplace("shortcut", json::Value(capture::load_cfg(*call.app)));
    info.emplace("dir", json::Value(dir ? core::lossy_utf8(dir->native()) : std::string()));
    call.responder.ok(json::Value(std::move(info)));
}

} // namespace

Result<void, std::string> register_capture_commands(CommandRouter& router) {
    return router.register_family(Owner::Actions, {{"screenshot_capture", cmd_screenshot_capture},
                                                   {"screenshot_info", cmd_screenshot_info}});
}

} // namespace kesta::app
