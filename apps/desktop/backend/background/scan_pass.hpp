#pragma once
// One run of a folder's scan thread: the folder brought in step with its directory, the pages told
// what was found, picture sizes and thumbnails made for the folder's items, then the library's
// backlog of media facts, EXIF facts and content hashes worked off in batches. The scan thread
// (library_start.cpp) repeats the run while requests keep arriving.
#include "background/hooks.hpp"

#include "kesta/app/app.hpp"
#include "kesta/app/state.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/items.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kesta::app {

inline constexpr std::chrono::milliseconds kWarmReportInterval{250};
inline constexpr std::uint32_t kWarmThumbSide = 512;
inline constexpr std::uint8_t kWarmThumbMode = 1;
inline constexpr std::int64_t kBacklogBatch = 500;
inline constexpr std::int64_t kListingLimit = (std::int64_t{1} << 62) - 1;

// The media facts of a non-picture file; the error's display text otherwise.
using MediaFacts = std::function<Result<core::MediaInfo, std::string>(const std::filesystem::path&)>;

// What a scan run reads files with. Media facts are left for a later run while `media` is empty.
struct ScanReaders {
    MediaFacts media;
};

// Steps 1 to 8 of one run over the folder.
void folder_scan_pass(App& app, const std::shared_ptr<LibCtx>& ctx, std::int64_t folder_id,
                      const ScanReaders& readers = {});

// The camera name from maker and model: the model alone when there is no maker or the model
// starts with it, else "maker model"; nothing without a model.
std::optional<std::string> camera_name(const std::optional<std::string>& make,
                                       const std::optional<std::string>& model);

// The message of "scan-error" for a folder whose directory cannot be reached.
std::string offline_message(const std::filesystem::path& path);

// "folders-status" with the folders, while `ctx` is current.
void send_folders_status(App& app, const std::shared_ptr<LibCtx>& ctx, std::span<const core::Folder> folders);

// media_info of the decoding library as the library's media facts; its failure as its display text.
Result<core::MediaInfo, std::string> decoded_media_facts(const std::filesystem::path& path);

// The application's own hooks: the scan run above (with decoded_media_facts), the inotify watcher
// and "folders-status".
void use_folder_hooks(BackgroundHooks& hooks);

} // namespace kesta::app
