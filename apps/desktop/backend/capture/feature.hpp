#pragma once
// The screen-capture feature: one capture at a time into the current library, for the commands
// and the global shortcut, whose press runs it on the feature's thread ("capture"), in a group of
// its own that stop() stops and joins.
#include "road/feature.hpp"
#include "road/refusal.hpp"

#include "kesta/app/threads.hpp"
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

namespace kesta::app {
class App;
class AppLock;
class AppState;
class CommandRouter;
} // namespace kesta::app

namespace kesta::app::capture {

// What a capture uses of the desktop; each empty member takes the desktop's own.
struct CaptureSeams {
    std::function<std::shared_ptr<platform::CaptureProvider>()> provider;
    std::function<std::time_t()> now;
    std::function<Result<std::filesystem::path, std::string>()> media_dir;
};

class CaptureFeature final : public Feature {
public:
    // `host` carries the events and the library's watchers; `lock` and `app_state` may be null (no
    // data folder, a run without a library). The App's stop also asks the feature's thread to stop.
    CaptureFeature(App& host, std::shared_ptr<AppLock> lock, std::shared_ptr<AppState> app_state,
                   CaptureSeams seams = {});

    Result<void, std::string> declare(CommandRouter& router) override;
    void start() override {}
    std::vector<std::string> stop(Deadline deadline) override;
    void abandon() override { threads_.abandon(); }

    App& host() const { return host_; }
    ThreadGroup& threads() { return threads_.group(); }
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

    App& host_;
    std::shared_ptr<AppLock> lock_;
    std::shared_ptr<AppState> app_state_;
    CaptureSeams seams_;
    std::atomic<bool> capturing_{false};
    FeatureThreads threads_;
};

} // namespace kesta::app::capture
