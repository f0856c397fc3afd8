#pragma once
// The screen-capture feature: one capture at a time into the current library, for the commands
// and the global shortcut, whose press runs it on the feature's thread ("capture"), in a group of
// its own that stop() stops and joins.
#include "road/events.hpp"
#include "road/feature.hpp"
#include "road/refusal.hpp"

#include "kesta/app/threads.hpp"
#include "kesta/base/json_record.hpp"
#include "kesta/base/result.hpp"
#include "kesta/platform/screen_capture.hpp"

#include <atomic>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core {
struct Folder;
}

namespace kesta::app {
class CommandRouter;
class LibCtx;
} // namespace kesta::app

namespace kesta::app::capture {

// The capture's refusals: its folder overlaps the application's media folder; the system cannot
// capture.
inline constexpr Code overlap = code<"capture_overlap">;
inline constexpr Code unsupported = code<"capture_unsupported", "unsupported">;

// "screenshot-added": the new item.
struct Added {
    std::int64_t id = 0;
    std::string name;
};

// What a capture asks of the application beyond its context; an empty member does nothing
// (watches nothing, counts the shortcut as off).
struct CaptureHost {
    // Watches the source folder a capture has just added to the library of `ctx`.
    std::function<void(const std::shared_ptr<LibCtx>& ctx, const core::Folder& folder)> watch;
    // Whether the global shortcut is on.
    std::function<bool()> shortcut_on;
};

// What a capture uses of the desktop; each empty member takes the desktop's own.
struct CaptureSeams {
    std::function<std::shared_ptr<platform::CaptureProvider>()> provider;
    std::function<std::time_t()> now;
    std::function<Result<std::filesystem::path, std::string>()> media_dir;
};

class CaptureFeature final : public Feature {
public:
    // The context's lock and library state may be null (no data folder, a run without a
    // library). The App's stop also asks the feature's thread to stop.
    CaptureFeature(const FeatureContext& context, CaptureHost host, CaptureSeams seams = {});

    Result<void, std::string> declare(CommandRouter& router) override;
    void start() override {}
    std::vector<std::string> stop(Deadline deadline) override;
    void abandon() override { threads_.abandon(); }

    ThreadGroup& threads() { return threads_.group(); }
    bool shortcut_on() const { return host_.shortcut_on && host_.shortcut_on(); }
    // True while a capture runs; a capture that finds it set ends at once without effect.
    bool capturing() const { return capturing_.load(); }

    // The capture method, or null when this desktop has none.
    std::shared_ptr<platform::CaptureProvider> provider() const;
    // The media folder joined with "Ảnh chụp màn hình".
    Result<std::filesystem::path, std::string> capture_dir() const;

    // One capture in `mode` ("full", "window", otherwise an area): the new item's id, none when the
    // user cancelled or another capture runs, or the error text.
    Result<std::optional<std::int64_t>, Failure> capture(std::string_view mode);

    // The shortcut's press: a capture of an area on the feature's thread; an error becomes
    // "screenshot-failed" with its text.
    void on_shortcut();

private:
    std::time_t now() const;
    Result<void, std::string> add_capture_folder(const std::shared_ptr<LibCtx>& ctx,
                                                 const std::filesystem::path& dir);

    CurrentLibrary library_;
    std::shared_ptr<AppLock> lock_;
    CaptureHost host_;
    CaptureSeams seams_;
    Event<Added> added_;
    Event<std::string> failed_;
    std::atomic<bool> capturing_{false};
    FeatureThreads threads_;
};

} // namespace kesta::app::capture

template <>
struct kesta::json::Record<kesta::app::capture::Added> {
    using T = kesta::app::capture::Added;
    static constexpr std::string_view name = "ScreenshotAdded";
    static constexpr auto fields = StaticList{req("id", &T::id), req("name", &T::name)};
};
