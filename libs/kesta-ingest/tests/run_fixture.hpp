#pragma once
// What the whole-run and worker tests share: a sink that keeps every event a run sends, and the
// options of a run into two empty destination folders.
#include <kesta/ingest/engine.hpp>

#include <filesystem>
#include <functional>
#include <mutex>
#include <vector>

namespace kesta::ingest::testing {

// Keeps each event in the order sent; `on_event`, when set, then sees it outside the lock, so that
// a test can act at a chosen moment of the run.
struct EventRecorder {
    std::mutex mu;
    std::vector<engine::RunEvent> events;
    std::function<void(const engine::RunEvent&)> on_event;
    engine::EventSink sink = [this](const engine::RunEvent& e) {
        {
            std::lock_guard lock(mu);
            events.push_back(e);
        }
        if (on_event)
            on_event(e);
    };
};

// Copies into `tmp`/d1 and `tmp`/d2 (made here), a folder per card, the card's own file names,
// every copy read back.
inline void two_dest_options(engine::RunOptions& options, const std::filesystem::path& tmp) {
    std::filesystem::create_directories(tmp / "d1");
    std::filesystem::create_directories(tmp / "d2");
    options.dests = {(tmp / "d1").string(), (tmp / "d2").string()};
    options.folder_template = "{card}";
    options.file_template = "{original}";
    options.show = "Show";
    options.verify = true;
}

} // namespace kesta::ingest::testing
