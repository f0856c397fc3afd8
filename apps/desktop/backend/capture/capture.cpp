// The capture runs the tool into a private folder first and picks the file name only once the
// tool has ended: an interactive tool may run for minutes, and a name chosen before could be
// taken meanwhile. The file is then placed with a rename that never replaces anything.
#include "capture/capture.hpp"

#include "capture/feature.hpp"

#include "desktop/shell_helpers.hpp"
#include "road/router.hpp"

#include "kesta/base/claim_name.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/scan.hpp"
#include "kesta/core/volume.hpp"
#include "library/applock.hpp"
#include "library/path_parts.hpp"
#include "library/state.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace kesta::app::capture {

namespace fs = std::filesystem;

namespace {

// Clears the capturing flag on every way out of a capture that set it.
struct CapturingGuard {
    std::atomic<bool>& capturing;
    ~CapturingGuard() { capturing.store(false); }
};

// The tool's private folder inside the capture folder: the leading dot keeps folder scans and the
// watcher's imports away from it. Removed with whatever is left in it.
class ScratchDir {
public:
    static Result<ScratchDir, std::string> make(const fs::path& parent) {
        std::string pattern = (parent / ".zelvik-capture-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            return fail(capture_dir_error(parent, std::error_code(errno, std::system_category())));
        return ScratchDir(fs::path(pattern));
    }
    ScratchDir(ScratchDir&& o) noexcept : path_(std::exchange(o.path_, {})) {}
    ScratchDir& operator=(ScratchDir&&) = delete;
    ~ScratchDir() {
        if (path_.empty())
            return;
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    explicit ScratchDir(fs::path p) : path_(std::move(p)) {}
    fs::path path_;
};

// The first free name from " (1)" (the bare stamp) to " (999)"; the file placed there.
Result<fs::path, std::string> place(const fs::path& file, const fs::path& dir, std::string_view stamp) {
    auto candidate = [&](int n) -> std::optional<fs::path> {
        if (n > kMaxNumber)
            return std::nullopt;
        return dir / file_name(stamp, n);
    };
    auto placed = claim_free_name(file, candidate);
    if (placed)
        return std::move(*placed);
    if (placed.error().value() == EEXIST)
        return fail(std::string("capture: no free file name"));
    return fail(fmt::format("capture: {}", placed.error().message()));
}

} // namespace

// Adds the capture folder as a source folder of kind "dir" and lets the library know.
Result<void, std::string> CaptureFeature::add_capture_folder(const std::shared_ptr<LibCtx>& ctx,
                                                             const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec)
        return fail(capture_dir_error(dir, ec));
    fs::path path = dir;
    if (auto canon = core::canonical_path(dir))
        path = std::move(*canon);
    auto added = ctx->lib->folders().add_folder(path, "dir");
    if (!added)
        return fail(added.error().text());
    if (auto folders = ctx->lib->folders().folders())
        ctx->refresh_net_roots(*folders);
    if (host_.watch)
        host_.watch(ctx, *added);
    library_.changed();
    return {};
}

std::shared_ptr<platform::CaptureProvider> CaptureFeature::provider() const {
    if (seams_.provider)
        return seams_.provider();
    return platform::system_capture_provider();
}

Result<fs::path, std::string> CaptureFeature::capture_dir() const {
    auto media = seams_.media_dir ? seams_.media_dir() : media_dir();
    if (!media)
        return fail(std::move(media.error()));
    return *media / fs::path(std::string(kCaptureFolder));
}

std::time_t CaptureFeature::now() const {
    if (seams_.now)
        return seams_.now();
    return std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
}

std::string capture_dir_error(const fs::path& dir, const std::error_code& ec) {
    return fmt::format("cannot create {}: {}", dir.string(), ec.message());
}

std::string stamp(std::time_t t) {
    std::tm local{};
    char buf[64] = {};
    if (::localtime_r(&t, &local) && std::strftime(buf, sizeof buf, "%Y-%m-%d at %H.%M.%S", &local) > 0)
        return buf;
    return std::to_string(t < 0 ? 0 : static_cast<long long>(t));
}

std::string file_name(std::string_view stamp, int n) {
    if (n <= 1)
        return fmt::format("Screenshot {}.png", stamp);
    return fmt::format("Screenshot {} ({}).png", stamp, n);
}

Result<std::optional<std::int64_t>, Failure> CaptureFeature::capture(std::string_view mode) {
    // The application lock; the shortcut reaches here without the road's gate.
    if (lock_ && lock_->is_locked())
        return fail(Failure(RefusalCode::app_locked, "locked"));
    if (capturing_.exchange(true))
        return std::optional<std::int64_t>();
    CapturingGuard clear{capturing_};

    const auto& state = library_.state();
    auto ctx = library_.ctx();
    if (!ctx)
        return fail(std::string(app_not_ready_text));
    auto provider = this->provider();
    if (!provider)
        return fail(Failure::of(unsupported));
    auto dir = capture_dir();
    if (!dir)
        return fail(std::move(dir.error()));
    const fs::path media = dir->parent_path();

    auto folders = ctx->lib->folders().folders();
    if (!folders)
        return fail(folders.error().text());
    const std::string dir_text = dir->string();
    bool covered = false;
    for (const auto& f : *folders)
        covered = covered || same_path(f.path, dir_text) || same_path(f.path, media.string());
    if (covered) {
        std::error_code ec;
        fs::create_directories(*dir, ec);
        if (ec)
            return fail(capture_dir_error(*dir, ec));
    } else {
        for (const auto& f : *folders)
            if (path_starts_with(dir_text, f.path) || path_starts_with(f.path, dir_text))
                return fail(Failure(overlap, "overlap:" + f.path));
        if (auto added = add_capture_folder(ctx, *dir); !added)
            return fail(std::move(added.error()));
    }

    const std::string when = stamp(now());
    auto scratch = ScratchDir::make(*dir);
    if (!scratch)
        return fail(std::move(scratch.error()));
    const fs::path shot = scratch->path() / "capture.png";
    // No lock is held while the user works with the tool.
    auto outcome = provider->capture(platform::capture_mode(mode), shot);
    if (outcome.kind == platform::CaptureOutcome::Kind::Failed)
        return fail("screencapture: " + outcome.error);
    std::error_code ec;
    if (outcome.kind == platform::CaptureOutcome::Kind::Cancelled || !fs::is_regular_file(shot, ec))
        return std::optional<std::int64_t>();

    auto placed = place(shot, *dir, when);
    if (!placed)
        return fail(std::move(placed.error()));

    // The library that is current now, which the user may have switched to while choosing.
    auto now_ctx = state->ctx();
    if (!now_ctx)
        return fail(std::string(app_not_ready_text));
    auto item = now_ctx->lib->scan().import_file(*placed);
    if (!item)
        return fail(item.error().text());
    library_.changed();
    added_.emit(Added{item->id, item->name});
    return std::optional<std::int64_t>(item->id);
}

} // namespace kesta::app::capture
