/*
 * Turns a scan of the album's delivery folders into counts, per-folder totals and a list of
 * changed entries. When the scan found no delivery folder, it also reads the album's photos and
 * derives a suggestion from their parent folders. A failed library call ends the summary at once
 * with that error, so a half-filled one is never returned.
 */
#include "dorsk/final_summary.hpp"

#include "dorsk/errors.hpp"
#include "dorsk/final_review.hpp"

#include "kesta/base/utf8.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/dorsk/store.hpp"

#include <algorithm>
#include <filesystem>
#include <vector>

namespace kesta::app::dorsk {
namespace {

namespace fs = std::filesystem;

// The folders volumes are mounted in stand for no folder of the user's: photos on two cards share
// "/media/<user>" and nothing of their own.
bool named(const std::vector<fs::path>& parts) {
    // Leaving out the root makes names[0] the first real folder: "/media/u" gives two names and is
    // refused, "/media/u/card" gives three and passes.
    std::vector<std::string> names;
    for (const auto& p : parts)
        if (p != "/")
            names.push_back(p.string());
    if (names.empty())
        return false;
    if (names[0] == "media")
        return names.size() > 2;
    // This layout has one more level above the user's own folders, so "/run/media/u" is refused
    // and "/run/media/u/card" passes with four names.
    if (names[0] == "run" && names.size() >= 2 && names[1] == "media")
        return names.size() > 3;
    if (names[0] == "run")
        return names.size() > 1;
    return true;
}

} // namespace

std::optional<std::string> suggested_folder(std::span<const std::string> photo_folders,
                                            std::string_view final_dir_name) {
    if (photo_folders.empty())
        return std::nullopt;
    std::vector<fs::path> shared;
    for (const auto& part : fs::path(photo_folders.front()).lexically_normal())
        if (!part.empty())
            shared.push_back(part);
    for (const auto& folder : photo_folders.subspan(1)) {
        std::size_t n = 0;
        for (const auto& part : fs::path(folder).lexically_normal()) {
            if (part.empty())
                continue;
            if (n >= shared.size() || shared[n] != part)
                break;
            ++n;
        }
        // Only ever shortens the list, since n stops at its size: "/a/b/c" followed by "/a/b/d"
        // leaves the root, a and b.
        shared.resize(n);
    }
    fs::path out;
    if (named(shared))
        for (const auto& p : shared)
            out /= p;
    else
        out = fs::path(photo_folders.front());
    out /= std::string(final_dir_name);
    return utf8::lossy(out.native());
}

Result<cloud::FinalSummary, Failure> final_summary(core::Library& lib, std::int64_t album_id,
                                                   std::int64_t now_ms) {
    using core::dorsk_final::FinalFileState;
    auto album = core::dorsk::dorsk_album(lib, album_id);
    if (!album)
        return fail(store_err(album.error()));
    // A time before the epoch reaches the scan as 0.
    auto scan = core::dorsk::dorsk_final_scan(lib, album_id, kFinalDir, std::max<std::int64_t>(0, now_ms));
    if (!scan)
        return fail(store_err(scan.error()));

    cloud::FinalSummary out;
    out.album_id = album_id;
    out.album_title = album->title;
    // A missing or non-boolean setting counts as no access code.
    const json::Value* code = album->settings.is_object() ? album->settings.find("hasAccessCode") : nullptr;
    out.has_code = code && code->is_bool() && *code->as_bool();
    if (scan->roots.empty()) {
        auto photos = core::dorsk::dorsk_photos(lib, album_id);
        if (!photos)
            return fail(store_err(photos.error()));
        std::vector<std::string> folders;
        for (const auto& p : *photos)
            if (p.path)
                folders.push_back(fs::path(*p.path).parent_path().string());
        out.suggested = suggested_folder(folders, kFinalDir);
    }
    out.roots = scan->roots;

    std::vector<core::dorsk_final::FinalFile> kept;
    // Files in other states stay out of the total, the folder counts and the changes. The kept
    // ones are moved from, so scan->files must not be read after this loop; the scan's counts
    // copied at the end are separate fields.
    for (auto& f : scan->files)
        if (f.state == FinalFileState::New || f.state == FinalFileState::Changed ||
            f.state == FinalFileState::Unchanged)
            kept.push_back(std::move(f));
    out.total = kept.size();
    // Adds 1 for a file that has neither a matched photo nor a candidate.
    for (const auto& f : kept)
        out.unmatched += !f.photo_id && f.candidates.empty();
    for (const auto& [dir, count] : core::dorsk_final::final_counts_by_dir(kept))
        out.by_dir.push_back(cloud::FinalDirCount{dir, count});
    for (const auto& entry : changed_entries(kept))
        out.changed.push_back(entry);
    out.new_count = scan->new_count;
    out.changed_count = scan->changed_count;
    out.settling_count = scan->settling_count;
    return out;
}

} // namespace kesta::app::dorsk
