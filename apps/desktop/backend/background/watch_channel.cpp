/*
 * Starts a folder watcher on a fresh channel: the sender moves into the watcher, the receiver into
 * the notices returned with it, and a failure yields only text.
 */
#include "background/watch_channel.hpp"

namespace kesta::app {

Result<StartedWatch, std::string> start_folder_watcher(const std::filesystem::path& folder) {
    auto [sender, receiver] = kesta::channel<core::WatchEvent>();
    auto watcher = core::FolderWatcher::start(folder, std::move(sender));
    if (!watcher)
        return fail(watcher.error().text());
    return StartedWatch{std::make_shared<core::FolderWatcher>(std::move(*watcher)),
                        std::make_unique<ChannelNotices>(std::move(receiver))};
}

} // namespace kesta::app
