#pragma once
// What the whole-run and worker tests share: a sink that keeps every event a run sends, and the
// options of a run into two empty destination folders.
#include <kesta/base/file_text.hpp>
#include <kesta/ingest/engine.hpp>

#include <gtest/gtest.h>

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

// A run a fatal error stopped mid-copy still leaves its report pair in every show folder: the
// text names the error that stopped it, and the CSV lists every copy the run made there.
inline ::testing::AssertionResult reports_name_the_stop(const engine::RunSummary& s) {
    if (!s.fatal)
        return ::testing::AssertionFailure() << "no fatal error";
    if (s.reports.size() != 2 * s.show_dirs.size())
        return ::testing::AssertionFailure()
               << s.reports.size() << " report files for " << s.show_dirs.size() << " show folders";
    const std::string line = "Lượt chép dừng vì lỗi: " + s.fatal->vi_text() + "\n";
    for (const auto& path : s.reports) {
        const auto text = read_file_text(path);
        if (!text)
            return ::testing::AssertionFailure() << "cannot read " << path;
        if (path.ends_with(".txt") && text->find(line) == std::string::npos)
            return ::testing::AssertionFailure() << path << " does not say why the run stopped:\n" << *text;
        if (path.ends_with(".csv")) {
            // Every line after the header is one card file; those copied end otherwise than
            // "chua chep".
            std::size_t copies = 0, start = text->find('\n');
            while (start != std::string::npos && start + 1 < text->size()) {
                const std::size_t end = text->find('\n', start + 1);
                const std::string row = text->substr(start + 1, end - start - 1);
                copies += !row.ends_with(",chua chep");
                start = end;
            }
            if (copies != s.copied)
                return ::testing::AssertionFailure()
                       << path << " lists " << copies << " copies, the run made " << s.copied << ":\n"
                       << *text;
        }
    }
    return ::testing::AssertionSuccess();
}

} // namespace kesta::ingest::testing
