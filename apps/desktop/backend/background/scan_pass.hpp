#pragma once
// One run of a folder's scan thread: the folder brought in step with its directory, the pages told
// what was found, picture sizes and thumbnails made for the folder's items, then the library's
// backlog of media facts, EXIF facts and content hashes worked off in batches. The scan thread
// (library_start.cpp) repeats the run while requests keep arriving.
#include "background/hooks.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/items.hpp"
#include "kesta/decode/meta.hpp"
#include "library/state.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace kesta::app {

inline constexpr std::int64_t kBacklogBatch = 500;
inline constexpr std::int64_t kListingLimit = (std::int64_t{1} << 62) - 1;

// The media facts of a non-picture file; the error's display text otherwise.
using MediaFacts = std::function<Result<core::MediaInfo, std::string>(const std::filesystem::path&)>;

// What a scan run reads files with. Media facts are left for a later run while `media` is empty.
struct ScanReaders {
    MediaFacts media;
};

// What a scan run works with, handed down from where its thread starts. Every step looks at
// `stop` between files and batches and ends early once it is asked for.
struct ScanEnv {
    std::stop_token stop;
    std::shared_ptr<Clock> clock = steady_clock();
    // Empty: the change is applied without telling the pages.
    FoldersStatus folders_status;
    // Null: no thumbnails are made.
    std::shared_ptr<decode::ThumbCache> thumbs;
    // Null: no walks of large JPEGs are kept.
    std::shared_ptr<decode::TileStore> tiles;
    // Null: the work runs on the scan thread itself.
    std::shared_ptr<ThreadPool> warm;
    std::shared_ptr<ThreadPool> warm_net;
    ScanReaders readers;
};

// The env of the App: its thumbnail cache and warm pools, and the hooks' clock and status sender.
ScanEnv scan_env(const App& app, const BackgroundHooks& hooks, std::stop_token stop = {});

// Steps 1 to 8 of one run over the folder.
void folder_scan_pass(App& app, const std::shared_ptr<LibCtx>& ctx, std::int64_t folder_id,
                      const ScanEnv& env);
// The same with the App's env.
void folder_scan_pass(App& app, const std::shared_ptr<LibCtx>& ctx, std::int64_t folder_id,
                      std::stop_token stop = {});

// The camera name from maker and model: the model alone when there is no maker or the model
// starts with it, else "maker model"; nothing without a model.
std::optional<std::string> camera_name(const std::optional<std::string>& make,
                                       const std::optional<std::string>& model);

// The EXIF facts the library keeps from a file's metadata, with the camera name above.
core::ExifFacts exif_facts(const decode::Meta& meta);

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
