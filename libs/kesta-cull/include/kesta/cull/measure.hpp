#pragma once
// Everything measured about one photo, and its one JSON text: stored as facts_json of the photo's
// analysis row and carried in the culling helper's result line, so both hold the same text for
// the same record. Hashes and file sizes stay exact 64-bit integers.
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::cull::measure {

struct GpsPosition {
    double latitude = 0;
    double longitude = 0;
    friend bool operator==(const GpsPosition&, const GpsPosition&) = default;
};

// The photo's metadata; a fresh record (orientation 0) means no metadata could be read.
struct ExifInfo {
    std::optional<std::int64_t> captured_at_ms;
    std::optional<std::string> camera_make;
    std::optional<std::string> camera_model;
    std::optional<std::string> camera_serial;
    std::optional<std::string> lens;
    std::optional<std::uint32_t> iso;
    std::optional<float> exposure_time_s;
    std::optional<float> f_number;
    std::optional<float> focal_length_mm;
    std::uint8_t orientation = 0;
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::int8_t> rating;
    std::optional<GpsPosition> gps;
    std::optional<std::uint64_t> file_size;
    friend bool operator==(const ExifInfo&, const ExifInfo&) = default;
};

struct SharpnessMetrics {
    float global = 0;
    float peak = 0;
    std::optional<float> subject;
    float motion_blur = 0;
    float score = 0;
    friend bool operator==(const SharpnessMetrics&, const SharpnessMetrics&) = default;
};

struct ExposureMetrics {
    float mean_luma = 0;
    float median_luma = 0;
    float highlights_clipped = 0;
    float shadows_clipped = 0;
    float contrast = 0;
    float score = 0;
    friend bool operator==(const ExposureMetrics&, const ExposureMetrics&) = default;
};

struct ImageHashes {
    std::uint64_t phash = 0;
    std::uint64_t dhash = 0;
    friend bool operator==(const ImageHashes&, const ImageHashes&) = default;
};

struct TiltMetrics {
    float degrees = 0;
    float uncertainty = 0;
    float support = 0;
    float share = 0;
    friend bool operator==(const TiltMetrics&, const TiltMetrics&) = default;
};

struct TechnicalMetrics {
    SharpnessMetrics sharpness;
    ExposureMetrics exposure;
    ImageHashes hashes;
    std::optional<TiltMetrics> tilt;
    friend bool operator==(const TechnicalMetrics&, const TechnicalMetrics&) = default;
};

// A box in fractions of the picture's width and height.
struct NormRect {
    float x = 0;
    float y = 0;
    float w = 0;
    float h = 0;
    friend bool operator==(const NormRect&, const NormRect&) = default;
};

struct NormPoint {
    float x = 0;
    float y = 0;
    friend bool operator==(const NormPoint&, const NormPoint&) = default;
};

struct HeadPose {
    float yaw = 0;
    float pitch = 0;
    float roll = 0;
    float mouth_open = 0;
    friend bool operator==(const HeadPose&, const HeadPose&) = default;
};

struct FaceExpression {
    std::optional<float> eye_blink_right;
    std::optional<float> eye_blink_left;
    std::optional<float> eye_squint_right;
    std::optional<float> eye_squint_left;
    std::optional<float> smile;
    std::optional<float> jaw_open;
    friend bool operator==(const FaceExpression&, const FaceExpression&) = default;
};

struct FaceObservation {
    NormRect bbox;
    float confidence = 0;
    std::array<NormPoint, 5> landmarks{};
    std::optional<float> right_eye_open;
    std::optional<float> left_eye_open;
    std::optional<float> sharpness;
    float area_ratio = 0;
    std::optional<float> mesh_presence;
    std::optional<HeadPose> pose;
    std::optional<FaceExpression> expression;
    std::optional<float> skin_luma;
    std::optional<float> skin_clipped;
    std::optional<std::uint64_t> body_hash;
    friend bool operator==(const FaceObservation&, const FaceObservation&) = default;
};

enum class SubjectKind : std::uint8_t { Person, Animal };

// Which cells of a grid over the picture belong to the subject: one byte per cell, row by row,
// nonzero inside.
struct SubjectMask {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> cells;
    friend bool operator==(const SubjectMask&, const SubjectMask&) = default;
};

struct SubjectObservation {
    SubjectKind kind = SubjectKind::Person;
    float score = 0;
    NormRect bbox;
    float area_ratio = 0;
    std::optional<float> sharpness;
    std::optional<float> ev_over;
    std::optional<SubjectMask> mask; // for the measures only, never written
    friend bool operator==(const SubjectObservation&, const SubjectObservation&) = default;
};

struct PhotoMeasures {
    ExifInfo exif;
    TechnicalMetrics metrics;
    std::vector<FaceObservation> faces;
    std::optional<float> aesthetic;
    std::optional<SubjectObservation> subject;
    std::uint32_t edge = 0; // longer side of the analysed picture
    std::optional<std::string> warning;
    friend bool operator==(const PhotoMeasures&, const PhotoMeasures&) = default;
};

// The record's text, compact. A float that is not finite is first replaced (none where it is
// optional, 0 otherwise), so every text written here reads back.
std::string to_facts_json(const PhotoMeasures& measures);

// One whole text (only JSON white space around it); all or nothing.
Result<PhotoMeasures, json::Error> from_facts_json(std::string_view text);

// The stored byte form of an embedding: each value's four bytes, little-endian, in order (no bytes for
// an empty list).
std::vector<std::uint8_t> embedding_to_bytes(std::span<const float> embedding);
// The reverse: an embedding only for a length that is a multiple of 4 and at least 4, else none.
// Never fails, so a damaged row reads as a photo without an embedding.
std::optional<std::vector<float>> embedding_from_bytes(std::span<const std::uint8_t> bytes);

// One measured photo as measuring answers it and the culling helper sends it. No embedding (null
// on the wire) is not the same as an empty one ([]): a row stores no bytes for the first and a
// zero-length byte string for the second.
struct WireMeasured {
    PhotoMeasures measures;
    std::optional<std::vector<float>> embedding;
    std::string models; // the model set's identifier, or "none"
    friend bool operator==(const WireMeasured&, const WireMeasured&) = default;
};

// Makes `w` safe to send or store: the record's non-finite floats are replaced as to_facts_json
// does, and an embedding holding any non-finite value is dropped whole, since its reader refuses
// null elements and one value could not be replaced without distorting the others. Call this, not
// json::make_finite (which would zero the value), before writing a WireMeasured elsewhere.
void make_finite(WireMeasured& w);

// {"measures":…,"embedding":…,"models":…}, compact, after make_finite; "measures" holds exactly
// the text to_facts_json writes for the record.
std::string to_wire_json(const WireMeasured& w);
// One whole text; all or nothing, failures naming the key and its position.
Result<WireMeasured, json::Error> from_wire_json(std::string_view text);

// What a photo's analysis row stores as its embedding: none when there is no embedding or it
// holds a non-finite value, otherwise embedding_to_bytes (so [] stores zero bytes, not none).
std::optional<std::vector<std::uint8_t>>
embedding_row_bytes(const std::optional<std::vector<float>>& embedding);

// One measured shot as the culling analyses read it (read only), built from its stored row.
struct ShotInput {
    std::string key; // the primary item's id in decimal
    std::optional<float> aesthetic;
    ExifInfo exif;
    TechnicalMetrics metrics;
    std::vector<FaceObservation> faces;
    std::optional<SubjectObservation> subject;
    std::optional<std::vector<float>> embedding;
    friend bool operator==(const ShotInput&, const ShotInput&) = default;
};

// From the item's id, its stored record and its stored embedding bytes (empty when the row has
// none).
ShotInput shot_input(std::int64_t item_id, PhotoMeasures measures, std::span<const std::uint8_t> embedding);

} // namespace kesta::cull::measure

namespace kesta::json {

template <>
struct Record<cull::measure::GpsPosition> {
    using T = cull::measure::GpsPosition;
    static constexpr std::string_view name = "GpsPosition";
    static constexpr auto fields = StaticList{req("latitude", &T::latitude), req("longitude", &T::longitude)};
};

template <>
struct Record<cull::measure::ExifInfo> {
    using T = cull::measure::ExifInfo;
    static constexpr std::string_view name = "ExifInfo";
    static constexpr auto fields = StaticList{
        opt("capturedAtMs", &T::captured_at_ms),
        opt("cameraMake", &T::camera_make),
        opt("cameraModel", &T::camera_model),
        opt("cameraSerial", &T::camera_serial),
        opt("lens", &T::lens),
        opt("iso", &T::iso),
        opt("exposureTimeS", &T::exposure_time_s),
        opt("fNumber", &T::f_number),
        opt("focalLengthMm", &T::focal_length_mm),
        req("orientation", &T::orientation),
        opt("width", &T::width),
        opt("height", &T::height),
        opt("rating", &T::rating),
        opt("gps", &T::gps),
        opt("fileSize", &T::file_size).omit_none(),
    };
};

template <>
struct Record<cull::measure::SharpnessMetrics> {
    using T = cull::measure::SharpnessMetrics;
    static constexpr std::string_view name = "SharpnessMetrics";
    static constexpr auto fields = StaticList{
        req("global", &T::global),          req("peak", &T::peak),   opt("subject", &T::subject),
        req("motionBlur", &T::motion_blur), req("score", &T::score),
    };
};

template <>
struct Record<cull::measure::ExposureMetrics> {
    using T = cull::measure::ExposureMetrics;
    static constexpr std::string_view name = "ExposureMetrics";
    static constexpr auto fields = StaticList{
        req("meanLuma", &T::mean_luma),
        req("medianLuma", &T::median_luma),
        req("highlightsClipped", &T::highlights_clipped),
        req("shadowsClipped", &T::shadows_clipped),
        req("contrast", &T::contrast),
        req("score", &T::score),
    };
};

template <>
struct Record<cull::measure::ImageHashes> {
    using T = cull::measure::ImageHashes;
    static constexpr std::string_view name = "ImageHashes";
    static constexpr auto fields = StaticList{req("phash", &T::phash), req("dhash", &T::dhash)};
};

template <>
struct Record<cull::measure::TiltMetrics> {
    using T = cull::measure::TiltMetrics;
    static constexpr std::string_view name = "TiltMetrics";
    static constexpr auto fields = StaticList{
        req("degrees", &T::degrees),
        req("uncertainty", &T::uncertainty),
        req("support", &T::support),
        req("share", &T::share),
    };
};

template <>
struct Record<cull::measure::TechnicalMetrics> {
    using T = cull::measure::TechnicalMetrics;
    static constexpr std::string_view name = "TechnicalMetrics";
    static constexpr auto fields = StaticList{
        req("sharpness", &T::sharpness),
        req("exposure", &T::exposure),
        req("hashes", &T::hashes),
        opt("tilt", &T::tilt).omit_none(),
    };
};

template <>
struct Record<cull::measure::NormRect> {
    using T = cull::measure::NormRect;
    static constexpr std::string_view name = "NormRect";
    static constexpr auto fields =
        StaticList{req("x", &T::x), req("y", &T::y), req("w", &T::w), req("h", &T::h)};
};

template <>
struct Record<cull::measure::NormPoint> {
    using T = cull::measure::NormPoint;
    static constexpr std::string_view name = "NormPoint";
    static constexpr auto fields = StaticList{req("x", &T::x), req("y", &T::y)};
};

template <>
struct Record<cull::measure::HeadPose> {
    using T = cull::measure::HeadPose;
    static constexpr std::string_view name = "HeadPose";
    static constexpr auto fields = StaticList{
        req("yaw", &T::yaw),
        req("pitch", &T::pitch),
        req("roll", &T::roll),
        req("mouthOpen", &T::mouth_open),
    };
};

template <>
struct Record<cull::measure::FaceExpression> {
    using T = cull::measure::FaceExpression;
    static constexpr std::string_view name = "FaceExpression";
    static constexpr auto fields = StaticList{
        opt("eyeBlinkRight", &T::eye_blink_right),
        opt("eyeBlinkLeft", &T::eye_blink_left),
        opt("eyeSquintRight", &T::eye_squint_right),
        opt("eyeSquintLeft", &T::eye_squint_left),
        opt("smile", &T::smile),
        opt("jawOpen", &T::jaw_open),
    };
};

template <>
struct Record<cull::measure::FaceObservation> {
    using T = cull::measure::FaceObservation;
    static constexpr std::string_view name = "FaceObservation";
    static constexpr auto fields = StaticList{
        req("bbox", &T::bbox),
        req("confidence", &T::confidence),
        req("landmarks", &T::landmarks),
        opt("rightEyeOpen", &T::right_eye_open),
        opt("leftEyeOpen", &T::left_eye_open),
        opt("sharpness", &T::sharpness),
        req("areaRatio", &T::area_ratio),
        opt("meshPresence", &T::mesh_presence).omit_none(),
        opt("pose", &T::pose).omit_none(),
        opt("expression", &T::expression).omit_none(),
        opt("skinLuma", &T::skin_luma).omit_none(),
        opt("skinClipped", &T::skin_clipped).omit_none(),
        opt("bodyHash", &T::body_hash).omit_none(),
    };
};

template <>
struct Enum<cull::measure::SubjectKind> {
    using E = cull::measure::SubjectKind;
    static constexpr std::string_view name = "SubjectKind";
    static constexpr auto variants = names<E>({{E::Person, "person"}, {E::Animal, "animal"}});
};

template <>
struct Record<cull::measure::SubjectObservation> {
    using T = cull::measure::SubjectObservation;
    static constexpr std::string_view name = "SubjectObservation";
    static constexpr auto fields = StaticList{
        req("kind", &T::kind),
        req("score", &T::score),
        req("bbox", &T::bbox),
        req("areaRatio", &T::area_ratio),
        opt("sharpness", &T::sharpness).omit_none(),
        opt("evOver", &T::ev_over).omit_none(),
    };
};

template <>
struct Record<cull::measure::PhotoMeasures> {
    using T = cull::measure::PhotoMeasures;
    static constexpr std::string_view name = "PhotoMeasures";
    static constexpr auto fields = StaticList{
        dflt("exif", &T::exif),
        dflt("metrics", &T::metrics),
        dflt("faces", &T::faces),
        opt("aesthetic", &T::aesthetic),
        opt("subject", &T::subject),
        dflt("edge", &T::edge),
        opt("warning", &T::warning).omit_none(),
    };
};

template <>
struct Record<cull::measure::WireMeasured> {
    using T = cull::measure::WireMeasured;
    static constexpr std::string_view name = "WireMeasured";
    static constexpr auto fields = StaticList{
        req("measures", &T::measures),
        opt("embedding", &T::embedding),
        req("models", &T::models),
    };
};

} // namespace kesta::json
