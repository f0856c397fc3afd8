/*
 * Connects the core library's XMP functions to the SidecarWriter interface, turning core errors
 * into their text. The factory makes a new writer for each call, or returns null when there is no
 * context or no library in it.
 */
#include "shell-core/sidecar_writers.hpp"

#include "kesta/app/state.hpp"
#include "kesta/core/command_records.hpp"
#include "kesta/core/library/xmp.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/xmp_write.hpp"

namespace kesta::app {

namespace {

class LibrarySidecarWriter final : public SidecarWriter {
public:
    explicit LibrarySidecarWriter(std::shared_ptr<core::Library> lib) : lib_(std::move(lib)) {}

    Result<bool, std::string> writing_on() override {
        auto settings = lib_->xmp().xmp_settings();
        // Unreadable settings are reported as an error, not as writing being off.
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
    std::shared_ptr<core::Library> lib_;
};

} // namespace

SidecarWriters library_sidecar_writers() {
    return SidecarWriters{[](std::shared_ptr<LibCtx> ctx) -> std::shared_ptr<SidecarWriter> {
        if (!ctx || !ctx->lib)
            return nullptr;
        // The writer shares ownership of the library, so it stays usable after the context is
        // released.
        return std::make_shared<LibrarySidecarWriter>(ctx->lib);
    }};
}

} // namespace kesta::app
