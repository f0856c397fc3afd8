#pragma once
// The per-element work of a job whose list others build: the JPEG copies a Drive upload makes
// before sending. Each element's failure stays with that element; the starting thread owns the
// list and reads the counters afterwards.
#include "background/export_run.hpp"
#include "road/file_errors.hpp"

#include "kesta/base/result.hpp"
#include "kesta/decode/export_options.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kesta::app {

// One file of a Drive upload.
struct DriveFile {
    std::filesystem::path path;
    std::string name;    // shown when the file fails
    std::string rel_dir; // the sub-folder on Drive, carried through unchanged
    std::uint64_t size = 0;
    friend bool operator==(const DriveFile&, const DriveFile&) = default;
};

struct PrepareFailed {
    std::string name;
    std::string error;
    std::optional<FileErrorKind> kind{}; // the decoder's failures
    friend bool operator==(const PrepareFailed&, const PrepareFailed&) = default;
};

// Ready: the written JPEG as the file to upload in place of the source.
using PrepareResult = std::variant<DriveFile, PrepareFailed>;

// The "drive-progress" payload.
struct DriveProgress {
    std::string phase;
    std::uint64_t done = 0;
    std::uint64_t failed = 0;
    std::uint64_t total = 0;
    std::uint64_t bytes_sent = 0;
    std::uint64_t bytes_total = 0;
    double speed = 0;
    friend bool operator==(const DriveProgress&, const DriveProgress&) = default;
};

// The upload's progress reporter, which throttles what it is not told to force.
class DriveReporter {
public:
    virtual ~DriveReporter() = default;
    virtual void report(const DriveProgress& progress, bool force) = 0;
};

// What the workers preparing one upload share.
struct PrepareContext {
    PrepareContext(const std::atomic<bool>& cancel, decode::ExportOptions options,
                   std::filesystem::path temp_dir, DriveReporter& reporter, std::uint64_t total,
                   ExportImageFn export_image = decode::export_image)
        : cancel(cancel), options(std::move(options)), temp_dir(std::move(temp_dir)), reporter(reporter),
          total(total), export_image(std::move(export_image)) {}

    const std::atomic<bool>& cancel; // read once per element, before its export
    const decode::ExportOptions options;
    const std::filesystem::path temp_dir;
    DriveReporter& reporter;
    const std::uint64_t total;
    const ExportImageFn export_image;
    std::atomic<std::uint64_t> failed{0};
    std::atomic<std::uint64_t> done{0};
};

inline constexpr std::string_view kPrepareCancelled = "đã huỷ";
inline constexpr std::string_view kPrepareCrashed = "lỗi giải mã";

// One file: its JPEG copy written into the temporary folder (or "đã huỷ" without an export once
// the upload is cancelled, "lỗi giải mã" when the export throws, the decoder's text when it
// fails), counted, reported without force, and stored in `slot`, the element's place in the
// results, so they come back in list order.
void prepare_one(PrepareContext& prep, const DriveFile& file, PrepareResult& slot);

} // namespace kesta::app
