#pragma once
// Measuring one shot: its picture decoded at the analysis size (the primary, else a companion),
// the EXIF summary, the technical metrics, the model stage and the per-face and subject measures,
// assembled into the record that is stored and sent. Re-entrant: only the model set is shared
// between calls; everything else, the larger rendition included, belongs to one call.
#include "kesta/base/result.hpp"
#include "kesta/cull/analyze.hpp"
#include "kesta/cull/errors.hpp"
#include "kesta/cull/measure.hpp"
#include "kesta/decode/dispatch.hpp"
#include "kesta/decode/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kesta::cull::ml {
struct ModelSet;
}

namespace kesta::cull::measure {

// The long edge pictures are analysed at.
inline constexpr std::uint32_t kMeasureSide = 1440;

// decode_rgb, or a stand-in in tests. A thrown exception counts as that file's decode failure.
using Decoder = std::function<Result<decode::RgbImage, decode::DecodeError>(const std::string& path,
                                                                            std::uint32_t max_side)>;

// The larger decode of the same shot that the model stage may ask for (small faces). Decodes at
// most once, on the first request: the primary, then each companion, the first whose long edge is
// at least 1.25 x the analysis image's; every later request answers what the first stored,
// whatever side it names. Decode errors are dropped. Holds references: it must not outlive the
// image or the paths.
class LargerRenditionSupplier {
public:
    LargerRenditionSupplier(const decode::RgbImage& image, const std::filesystem::path& primary,
                            const std::vector<std::filesystem::path>& companions, Decoder decoder = {});
    LargerRenditionSupplier(const LargerRenditionSupplier&) = delete;
    LargerRenditionSupplier& operator=(const LargerRenditionSupplier&) = delete;

    std::optional<decode::RgbImage> operator()(std::uint32_t longer_side);
    // For the model stage; borrows this supplier.
    ml::LargerRendition function();

    bool asked() const { return asked_; }
    // The stored picture, when the first request found one.
    const decode::RgbImage* stored() const { return stored_ ? &*stored_ : nullptr; }

private:
    const decode::RgbImage& image_;
    const std::filesystem::path& primary_;
    const std::vector<std::filesystem::path>& companions_;
    Decoder decoder_;
    bool asked_ = false;
    std::optional<decode::RgbImage> stored_;
};

struct ImageAnalysis {
    std::vector<FaceObservation> faces;
    std::optional<std::vector<float>> embedding;
    std::optional<SubjectObservation> subject;
    std::optional<float> aesthetic;
    TechnicalMetrics metrics;
    std::optional<std::string> warning; // "ml: " and the model error's text
};

// The model stage as the analysis runs it: ModelSet::analyze_with_detail, or a stand-in in tests.
using ModelStage =
    std::function<Result<ml::ModelAnalysis, ml::MlError>(analysis::RgbView, const ml::LargerRendition&)>;

// Metrics always; with a model set its faces, embedding, subject and aesthetic (or, when it fails,
// none of them and the warning); then the subject's and each face's region measures.
ImageAnalysis analyze_image_with_detail(const decode::RgbImage& image, const ml::ModelSet* models,
                                        LargerRenditionSupplier& supplier);
// The same over any stage; an empty stage means no model set.
ImageAnalysis analyze_image_with_stage(const decode::RgbImage& image, const ModelStage& stage,
                                       LargerRenditionSupplier& supplier);

// The EXIF summary of a file, or none when its metadata cannot be read. Never fills gps or fileSize.
std::optional<ExifInfo> exif_of(const std::filesystem::path& path);

// Milliseconds since 1970-01-01 of "YYYY-MM-DDTHH:MM:SS" (or a blank for the "T"; the year may be
// a sign and three digits), anything after the seconds ignored and no offset applied; none when
// the text does not have that form or a field is out of range.
std::optional<std::int64_t> capture_time_ms(std::string_view text, std::optional<std::uint16_t> subsec_ms);
// Seconds of "1/250", "0.5s" or "2s"; none unless finite and above 0.
std::optional<float> exposure_seconds(std::string_view text);

// The record as it is stored and sent: assembled from its parts and made finite (a non-finite
// optional float absent, a required one 0, an embedding with a non-finite value left out).
WireMeasured measured_record(ExifInfo exif, ImageAnalysis analysis, std::uint32_t edge, std::string models);

// One shot: the primary and its companions in the library's order, the primary's byte size
// (copied to exif.fileSize) and the loaded model set, if any. The error is the primary's decode
// error text when no file of the shot decodes.
Result<WireMeasured, std::string> measure_files(const std::filesystem::path& primary,
                                                const std::vector<std::filesystem::path>& companions,
                                                std::optional<std::uint64_t> size,
                                                const ml::ModelSet* models);

} // namespace kesta::cull::measure
