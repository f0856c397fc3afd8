#pragma once
// The capture's refusals for the whole table of codes: no capture tool on this desktop, then a
// media folder inside the library's source folder.
#include "capture/feature.hpp"
#include "refusal_cases_support.hpp"

#include "kesta/platform/screen_capture.hpp"

#include <filesystem>
#include <memory>

namespace kesta::app::testing::refusals {

// A capture tool that is never reached: every refusal comes before it.
struct NoCapture final : platform::CaptureProvider {
    platform::CaptureOutcome capture(platform::CaptureMode, const std::filesystem::path&) override {
        ADD_FAILURE() << "the tool ran";
        return {};
    }
};

// A capture feature over the road for the composition to take in place of its own: no capture
// tool until the answered flag is set; the media folder inside the source.
struct RefusingCapture {
    std::shared_ptr<bool> tool;
    std::shared_ptr<capture::CaptureFeature> feature;
};

inline RefusingCapture capture_for_refusals(Road& road) {
    auto tool = std::make_shared<bool>(false);
    capture::CaptureSeams seams;
    seams.provider = [tool]() -> std::shared_ptr<platform::CaptureProvider> {
        return *tool ? std::make_shared<NoCapture>() : nullptr;
    };
    seams.media_dir = [&road]() -> Result<std::filesystem::path, std::string> {
        return road.library.source / "media";
    };
    return {tool, std::make_shared<capture::CaptureFeature>(FeatureContext(road.app), capture::CaptureHost{},
                                                            std::move(seams))};
}

// `tool` is the flag capture_for_refusals answered, still unset.
inline void capture_refusals(Road& road, bool& tool, SentCodes& sent) {
    expect_refusal(road.call("screenshot_capture", R"({"mode":"area"})"), "screenshot_capture",
                   capture::unsupported, "unsupported");
    tool = true;
    expect_refusal(road.call("screenshot_capture", R"({"mode":"area"})"), "screenshot_capture",
                   capture::overlap, "overlap:" + road.library.source.string());
    note_sent(sent, "screenshot_capture", {"capture_unsupported", "capture_overlap"});
}

} // namespace kesta::app::testing::refusals
