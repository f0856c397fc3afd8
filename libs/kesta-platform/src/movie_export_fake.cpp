// The scripted movie exporter of the tests.
#include "kesta/platform/media.hpp"

#include <algorithm>
#include <fstream>

namespace kesta::platform {

// Plays back its Script in place of a real export: each status() or progress() read takes the next
// entry, and nothing runs in the background. It records starts and cancels in the owner, under the
// owner's mutex, so the owner must outlive it.
class FakeMovieExporter::Session final : public MovieExportSession {
public:
    Session(const FakeMovieExporter& owner, Script script) : owner_(owner), script_(std::move(script)) {}

    std::vector<std::string> supported_file_types() const override {
        if (script_.mp4)
            return {kMp4FileType};
        return {"mov"};
    }

    void start(const std::filesystem::path& output) override {
        {
            std::lock_guard lock(owner_.mu_);
            owner_.started_.push_back(output);
        }
        // Leaves a real file behind, as an interrupted export would.
        std::ofstream(output, std::ios::binary) << "partial movie";
        started_ = true;
    }

    // Reads before start() or after a cancel do not use up the script.
    MovieExportStatus status() const override {
        if (!started_)
            return MovieExportStatus::Waiting;
        if (cancelled_)
            return MovieExportStatus::Cancelled;
        const auto& seq = script_.statuses;
        if (seq.empty())
            return MovieExportStatus::Completed;
        // The last entry repeats: with {Exporting, Completed}, the first read gives Exporting and
        // every later one Completed.
        return seq[std::min(reads_++, seq.size() - 1)];
    }

    float progress() const override {
        const auto& p = script_.progress;
        if (p.empty())
            return 0;
        return p[std::min(progress_reads_++, p.size() - 1)];
    }

    void cancel() override {
        std::lock_guard lock(owner_.mu_);
        ++owner_.cancels_;
        cancelled_ = true;
    }

    std::optional<std::string> error() const override { return script_.error; }

private:
    const FakeMovieExporter& owner_;
    Script script_;
    bool started_ = false;
    bool cancelled_ = false;
    mutable std::size_t reads_ = 0;
    mutable std::size_t progress_reads_ = 0;
};

std::unique_ptr<MovieExportSession> FakeMovieExporter::session(const std::filesystem::path&,
                                                               std::string_view preset) const {
    std::lock_guard lock(mu_);
    // Recorded before the lookup, so refused and unknown presets show up in asked() too.
    asked_.emplace_back(preset);
    auto it = presets.find(std::string(preset));
    if (it == presets.end() || !it->second.available)
        return nullptr;
    // The session gets its own copy of the script, so later changes to presets do not reach it.
    return std::make_unique<Session>(*this, it->second);
}

std::vector<std::string> FakeMovieExporter::asked() const {
    std::lock_guard lock(mu_);
    return asked_;
}

std::vector<std::filesystem::path> FakeMovieExporter::started() const {
    std::lock_guard lock(mu_);
    return started_;
}

unsigned FakeMovieExporter::cancels() const {
    std::lock_guard lock(mu_);
    return cancels_;
}

} // namespace kesta::platform
