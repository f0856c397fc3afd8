#pragma once
// The folder watcher behind start_watcher: a FolderWatcher on a new channel, and that channel's
// receiving end as the watch loop reads it.
#include "background/hooks.hpp"

#include "kesta/base/channel.hpp"
#include "kesta/core/watcher.hpp"

#include <filesystem>

namespace kesta::app {

class ChannelNotices final : public WatchNotices {
public:
    explicit ChannelNotices(core::WatchReceiver receiver) : receiver_(std::move(receiver)) {}
    bool next() override { return receiver_.recv().has_value(); }
    Wait next_within(std::chrono::milliseconds quiet) override {
        auto r = receiver_.recv_for(quiet);
        if (r)
            return Wait::Notice;
        return r.error() == kesta::RecvError::Timeout ? Wait::Quiet : Wait::Closed;
    }

private:
    core::WatchReceiver receiver_;
};

// FolderWatcher::start on `folder` with a new unbounded channel; the Watch error's text otherwise.
Result<StartedWatch, std::string> start_folder_watcher(const std::filesystem::path& folder);

} // namespace kesta::app
