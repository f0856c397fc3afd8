/*
 * Rewrites the sidecars of edited items away from the thread that made the edit.
 * library_sidecar_writers supplies the function that binds a writer to a context's library,
 * xmp_after moves that writer and the ids onto a thread, and xmp_write_job there alternates
 * between reading the switch and writing a batch. Errors inside the job are logged, as the caller
 * learns no more than whether a thread started.
 */
#include "desktop/sidecar_writers.hpp"

#include "kesta/app/threads.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/core/library/xmp.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/xmp_sync.hpp"
#include "kesta/core/xmp_write.hpp"
#include "library/state.hpp"

#include <algorithm>

namespace kesta::app {

namespace {

class LibrarySidecarWriter final : public SidecarWriter {
public:
    explicit LibrarySidecarWriter(std::shared_ptr<core::Library> lib) : lib_(std::move(lib)) {}

    Result<bool, std::string> writing_on() override {
        auto settings = lib_->xmp().xmp_settings();
        if (!settings)
            return fail(settings.error().text());
        return settings->write;
    }

    // Single files that fail are logged by the library and do not fail the slice.
    Result<void, std::string> write(std::span<const std::int64_t> ids) override {
        if (auto r = lib_->xmp().write_xmp_inner(ids); !r)
            return fail(r.error().text());
        return {};
    }

private:
    // Shared ownership keeps the library alive until the job lets go of its writer.
    std::shared_ptr<core::Library> lib_;
};

} // namespace

void xmp_write_job(SidecarWriter& writer, std::span<const std::int64_t> ids) {
    auto on = writer.writing_on();
    if (!on || !*on)
        return;
    for (std::size_t at = 0; at < ids.size(); at += kXmpBatch) {
        // 1,200 ids make batches of 500, 500 and 200, each with its own look at the switch.
        auto still = writer.writing_on();
        if (!still) {
            diag("xmp", "write: {}", still.error());
            continue;
        }
        // Skips this batch without ending the loop: if writing is turned on again, later batches
        // are written, but this one is not retried.
        if (!*still)
            continue;
        const auto batch = ids.subspan(at, std::min(kXmpBatch, ids.size() - at));
        if (auto r = writer.write(batch); !r)
            diag("xmp", "write: {}", r.error());
    }
}

bool xmp_after(ThreadGroup& owner, std::shared_ptr<SidecarWriter> writer, std::vector<std::int64_t> ids) {
    if (ids.empty() || !writer)
        return false;
    // The closure owns the ids, so the span the job works on stays valid after the caller has
    // returned.
    return owner
        .start("xmp-write", [writer = std::move(writer),
                             ids = std::move(ids)](std::stop_token) { xmp_write_job(*writer, ids); })
        .has_value();
}

SidecarWriters library_sidecar_writers() {
    return SidecarWriters{[](std::shared_ptr<LibCtx> ctx) -> std::shared_ptr<SidecarWriter> {
        // A null writer makes xmp_after answer false without starting a thread.
        if (!ctx || !ctx->lib)
            return nullptr;
        return std::make_shared<LibrarySidecarWriter>(ctx->lib);
    }};
}

} // namespace kesta::app
