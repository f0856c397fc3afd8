#pragma once
// The per-element work of two jobs whose lists others build: the JPEG copies a Drive upload makes
// before sending, and the measuring of a culling run inside the application. Each element's failure
// stays with that element; the starting thread owns the list and reads the counters afterwards.
#include "background/export_run.hpp"

#include "kesta/base/result.hpp"
#include "kesta/cull/helper_protocol.hpp"
#include "kesta/cull/measure.hpp"
#include "kesta/decode/export_options.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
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
    PrepareContext(const std::atomic<bool>& cancel, decode::ExportOptions options, std::filesystem::path temp_dir,
                   DriveReporter& reporter, std::uint64_t total, ExportImageFn export_image = decode::export_image)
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

// A photo of a culling run.
struct CullCompanion {
    std::filesystem::path path;
};
struct CullPhoto {
    std::filesystem::path path;
    std::vector<CullCompanion> companions;
    std::int64_t size = 0; // the primary file's byte size
};

// The whole measured record, so the embedding and the models text reach the recorder too.
using MeasureOutcome = Result<cull::measure::WireMeasured, std::string>;
// measure_files with the run's loaded models: the primary path, the companions' paths and the size.
using MeasureCall = std::function<MeasureOutcome(const std::filesystem::path& primary,
                                                 const std::vector<std::filesystem::path>& companions,
                                                 std::uint64_t size)>;
// The run's recorder, which stores the outcome as the photo's analysis.
using MeasureRecorder = std::function<void(const CullPhoto& photo, const MeasureOutcome& outcome)>;

struct MeasureContext {
    std::function<bool()> keep_going;
    MeasureCall measure;
    MeasureRecorder record;
};

// The same text the culling helper answers for a measurement that throws.
using cull::helper::kMeasurePanicked;

// One photo: nothing once keep_going says no; otherwise measured (an exception becomes the error
// "panic", a negative size counts as 0) and the outcome handed to the recorder.
void measure_one(const MeasureContext& run, const CullPhoto& photo);

} // namespace kesta::app
