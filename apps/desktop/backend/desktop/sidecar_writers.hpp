#pragma once
// The sidecar side of an edit: the "xmp-write" thread that rewrites the sidecars of edited items in
// batches, bound to the library of the edit's context, and the library's own writer for it.
#include "kesta/app/threads.hpp"
#include "kesta/base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kesta::app {

class LibCtx;

// The sidecar side of an edit, bound to the library of the job that made it.
class SidecarWriter {
public:
    virtual ~SidecarWriter() = default;
    // Whether the library's sidecar settings ask for sidecars to be written.
    virtual Result<bool, std::string> writing_on() = 0;
    virtual Result<void, std::string> write(std::span<const std::int64_t> ids) = 0;
};

inline constexpr std::size_t kXmpBatch = 500;

// Writes the sidecars of the ids in batches of 500 while writing is on, reading the settings
// again before each batch; a failed batch read or write goes to stderr as "[xmp] write: {}". A
// failed first read ends the job silently.
void xmp_write_job(SidecarWriter& writer, std::span<const std::int64_t> ids);

// Runs xmp_write_job on an "xmp-write" thread of `owner`; nothing for an empty list. The writer
// holds the library of the edit, so a library switch in between never reaches the new one.
// Answers whether a thread was started. The job finishes its batches even when a stop is asked
// for: a sidecar left half written is worse than a later exit.
bool xmp_after(ThreadGroup& owner, std::shared_ptr<SidecarWriter> writer, std::vector<std::int64_t> ids);

// How the sidecar subsystem binds a writer to a library context; registered with the App at
// start-up and handed to the edits (desktop/edit_after.hpp). Without it edits write no sidecars.
struct SidecarWriters {
    std::function<std::shared_ptr<SidecarWriter>(std::shared_ptr<LibCtx> ctx)> for_ctx;
};

// Writers whose switches come from Library::xmp_settings and whose writes run write_xmp_inner.
SidecarWriters library_sidecar_writers();

} // namespace kesta::app
