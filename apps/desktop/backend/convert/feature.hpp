#pragma once
// The conversion feature: the job slot, the sidecar writers the job hands its new items to, the
// seams its tests replace and the job's thread ("convert"), in a group of its own that stop()
// stops and joins.
#include "convert/convert.hpp"
#include "road/events.hpp"
#include "road/feature.hpp"

#include "kesta/app/threads.hpp"
#include "kesta/base/result.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kesta::app {
class CommandRouter;
class LibCtx;
struct SidecarWriters;
} // namespace kesta::app

namespace kesta::app::convert {

class ConvertFeature final : public Feature {
public:
    // `writers` may be null (no sidecars are written). The App's stop also asks the job to stop,
    // at once.
    ConvertFeature(const FeatureContext& context, std::shared_ptr<SidecarWriters> writers,
                   ConvertSeams seams = {});

    Result<void, std::string> declare(CommandRouter& router) override;
    void start() override {}
    std::vector<std::string> stop(Deadline deadline) override;
    void abandon() override { threads_.abandon(); }

    const CurrentLibrary& library() const { return library_; }
    JobSlot& slot() { return slot_; }
    const std::shared_ptr<SidecarWriters>& writers() const { return writers_; }
    // Tests replace a part before they start a job.
    ConvertSeams& seams() { return seams_; }
    const ConvertSeams& seams() const { return seams_; }
    ThreadGroup& threads() { return threads_.group(); }

    // "convert-progress" and, with "library-changed" before it, "convert-done", each only while
    // `ctx` is the current library.
    void progress(const std::shared_ptr<LibCtx>& ctx, const ProgressEvent& p) const;
    void done(const std::shared_ptr<LibCtx>& ctx, const Summary& s) const;

private:
    CurrentLibrary library_;
    Event<ProgressEvent> progress_;
    Event<Summary> done_;
    std::shared_ptr<SidecarWriters> writers_;
    ConvertSeams seams_;
    JobSlot slot_;
    FeatureThreads threads_;
};

} // namespace kesta::app::convert
