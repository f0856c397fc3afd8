// Measuring one shot. Every decode goes through safe_decode, so a decoder that throws costs only
// that attempt, and only the primary's last error ever reaches the caller.
#include "kesta/cull/measure_files.hpp"

#include "kesta/base/utf8.hpp"
#include "kesta/cull/imgproc.hpp"
#include "kesta/cull/metrics.hpp"
#include "kesta/cull/model_set.hpp"
#include "kesta/cull/regions.hpp"
#include "kesta/decode/meta.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <exception>

namespace kesta::cull::measure {

namespace fs = std::filesystem;

namespace {

// Bounds the index into the face list, so the order of the faces decides which ones get skin
// exposure and a body hash.
constexpr std::size_t kSkinFaces = 8;
// Compared with the eye distance after scaling to a long edge of kMeasureSide, not with raw
// pixels.
constexpr float kSmallEyes = 64;
// Long edge in pixels from which the fallback sharpness of a face is taken on a halved image.
constexpr std::uint32_t kHalveFrom = 2880;

Result<decode::RgbImage, decode::DecodeError> safe_decode(const Decoder& decoder, const fs::path& path,
                                                          std::uint32_t max_side) {
    try {
        // An empty decoder is allowed and means decode::decode_rgb.
        return decoder ? decoder(path.string(), max_side) : decode::decode_rgb(path.string(), max_side);
    } catch (const std::exception& e) {
        return fail(decode::DecodeError::decode(e.what()));
    } catch (...) {
        return fail(decode::DecodeError::decode("decoder failed"));
    }
}

std::uint32_t long_edge(std::uint32_t w, std::uint32_t h) {
    return std::max(w, h);
}

// Each pixel the rounded mean of a 2 x 2 block; an odd last row or column is dropped.
decode::RgbImage halved(const decode::RgbImage& in) {
    decode::RgbImage out;
    out.width = in.width / 2;
    out.height = in.height / 2;
    out.pixels.resize(std::size_t{out.width} * out.height * 3);
    const std::size_t stride = std::size_t{in.width} * 3;
    for (std::uint32_t y = 0; y < out.height; ++y) {
        const std::uint8_t* top = in.pixels.data() + std::size_t{2 * y} * stride;
        const std::uint8_t* bottom = top + stride;
        std::uint8_t* dst = out.pixels.data() + std::size_t{y} * out.width * 3;
        for (std::uint32_t x = 0; x < out.width; ++x)
            for (int c = 0; c < 3; ++c) {
                // a and b are the same channel of two neighbouring pixels, three bytes apart.
                const std::size_t a = std::size_t{2 * x} * 3 + c, b = a + 3;
                // Adding 2 before the division rounds to nearest: a sum of 10 gives 12 / 4 = 3,
                // where 10 / 4 would give 2. The sum is formed in int, so four bytes cannot
                // overflow it.
                dst[std::size_t{x} * 3 + c] =
                    static_cast<std::uint8_t>((top[a] + top[b] + bottom[a] + bottom[b] + 2) / 4);
            }
    }
    return out;
}

// Wider than the analysis image with the same aspect, so normalised face coordinates hold on it.
bool detail_usable(const LargerRenditionSupplier& supplier, const decode::RgbImage& image) {
    // Looks only at what the supplier already holds; it does not call operator() and so starts no
    // decode.
    const decode::RgbImage* detail = supplier.stored();
    if (!supplier.asked() || !detail || detail->width <= image.width || detail->height == 0 ||
        image.height == 0)
        return false;
    const double detail_aspect = double(detail->width) / detail->height;
    const double aspect = double(image.width) / image.height;
    // The ratio allows for rounded sizes but not for a crop: 6000 x 4000 against 1500 x 1000 gives
    // 1, while 4000 x 3000 against it gives 0.89 and is refused.
    return std::abs(detail_aspect / aspect - 1) < 0.01;
}

// 32-bit float of the whole text, as the camera wrote it ("+0.5", "2", "1e-3").
std::optional<float> read_float(std::string_view text) {
    // from_chars takes no leading plus, so one is removed. With a second sign behind it the plus
    // stays, otherwise "+-1" would be read as -1.
    if (text.size() > 1 && text[0] == '+' && text[1] != '-' && text[1] != '+')
        text.remove_prefix(1);
    float v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    // Stopping before the end counts as failure, so "2x" is refused and not read as 2.
    if (ec != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return v;
}

// Accepts digits alone, with no sign or blank. The callers pass at most four characters, which
// keeps v at 9999 or below.
std::optional<int> digits(std::string_view text) {
    if (text.empty())
        return std::nullopt;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Days from 1970-01-01 in the proleptic Gregorian calendar.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
    // Years are counted from March, which puts a leap day last: February 2024 belongs to year 2023
    // here.
    y -= m <= 2;
    // Division truncates toward zero, so a negative year is shifted by 399 first to round down: -1
    // becomes -400 / 400 = -1.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const auto yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // For 1970-01-01 the year is 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080
    // - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// Fills in what the model stage left open for the faces. It must run after that stage, which
// supplies the faces and may have made the supplier fetch a larger image.
void measure_faces(ImageAnalysis& out, const decode::RgbImage& image, LargerRenditionSupplier& supplier) {
    const analysis::RgbView view = ml::imgproc::view_of(image);
    const bool use_detail = detail_usable(supplier, image);
    const analysis::RgbView detail = use_detail ? ml::imgproc::view_of(*supplier.stored()) : view;
    std::optional<decode::RgbImage> half;
    if (long_edge(image.width, image.height) >= kHalveFrom)
        half = halved(image);
    const analysis::RgbView region = half ? ml::imgproc::view_of(*half) : view;
    // Converts distances on this image to what they would be with a long edge of kMeasureSide, so
    // the threshold does not depend on the decoded size.
    const float scale = float(kMeasureSide) / float(long_edge(image.width, image.height));

    for (std::size_t i = 0; i < out.faces.size(); ++i) {
        FaceObservation& face = out.faces[i];
        // A sharpness that is already set is kept.
        if (!face.sharpness) {
            // Landmarks are fractions of the picture, so x and y need their own side length before
            // they can be combined into a distance in pixels.
            const float dx = (face.landmarks[1].x - face.landmarks[0].x) * float(image.width);
            const float dy = (face.landmarks[1].y - face.landmarks[0].y) * float(image.height);
            const float eyes = std::sqrt(dx * dx + dy * dy);
            // Small eyes are measured on the larger rendition if it is usable. With scale 2, eyes
            // 30 pixels apart count as 60 and use detail; 40 pixels count as 80 and stay on view.
            std::optional<float> sharp =
                analysis::eye_sharpness(eyes * scale < kSmallEyes ? detail : view, face);
            if (!sharp) {
                const NormRect& b = face.bbox;
                // Without a result from the eyes, the inner part of the box is used: 15% to 85% of
                // its width and 15% to 70% of its height, which leaves out the border and the
                // lowest part.
                sharp = analysis::region_sharpness(
                    region, {b.x + 0.15f * b.w, b.y + 0.15f * b.h, 0.7f * b.w, 0.55f * b.h});
            }
            face.sharpness = sharp;
        }
        if (i < kSkinFaces) {
            // With no skin result both skin fields keep their earlier values; the body hash is
            // assigned either way.
            if (auto skin = analysis::skin_exposure(view, face)) {
                face.skin_luma = skin->luma;
                face.skin_clipped = skin->clipped;
            }
            face.body_hash = analysis::body_hash(view, face);
        }
    }
}

} // namespace

LargerRenditionSupplier::LargerRenditionSupplier(const decode::RgbImage& image, const fs::path& primary,
                                                 const std::vector<fs::path>& companions, Decoder decoder)
    : image_(image), primary_(primary), companions_(companions), decoder_(std::move(decoder)) {}

// Searches at most once per supplier. Later calls get the first outcome, even if they name another
// longer_side.
std::optional<decode::RgbImage> LargerRenditionSupplier::operator()(std::uint32_t longer_side) {
    if (!asked_) {
        // Set before the search, so a search that finds nothing is not repeated either.
        asked_ = true;
        // A rendition must be at least a quarter longer to count: for a long edge of 2000 it needs
        // 2500.
        const double wanted = 1.25 * long_edge(image_.width, image_.height);
        auto try_file = [&](const fs::path& path) {
            auto got = safe_decode(decoder_, path, longer_side);
            if (got && long_edge(got->width, got->height) >= wanted)
                stored_ = std::move(*got);
            return stored_.has_value();
        };
        // The primary goes first, then the companions in their order until one is large enough.
        // Decode errors here are dropped.
        if (!try_file(primary_))
            for (const auto& c : companions_)
                if (try_file(c))
                    break;
    }
    // Returns a copy; stored_ stays filled for measure_faces to use later.
    return stored_;
}

ml::LargerRendition LargerRenditionSupplier::function() {
    // The function captures this, so the supplier must stay alive and in place for as long as the
    // function is used.
    return [this](std::uint32_t longer_side) { return (*this)(longer_side); };
}

ImageAnalysis analyze_image_with_stage(const decode::RgbImage& image, const ModelStage& stage,
                                       LargerRenditionSupplier& supplier) {
    ImageAnalysis out;
    const analysis::RgbView view = ml::imgproc::view_of(image);
    // Computed before the stage runs, so the metrics are there even with no models or a failing
    // one.
    out.metrics = analysis::compute_metrics(view);
    if (stage) {
        auto found = stage(view, supplier.function());
        if (found) {
            out.faces = std::move(found->faces);
            out.embedding = std::move(found->embedding);
            out.subject = std::move(found->subject);
            out.aesthetic = found->aesthetic;
        } else {
            // A failed stage becomes a warning, not an error; the faces, subject and embedding
            // stay unset.
            out.warning = "ml: " + found.error().display();
        }
    }
    // The stage finds the subject, but its sharpness and ev_over are measured here, on the
    // analysis image.
    if (out.subject) {
        const auto measured = analysis::subject_measures(view, *out.subject);
        out.subject->sharpness = measured.sharpness;
        out.subject->ev_over = measured.ev_over;
    }
    measure_faces(out, image, supplier);
    return out;
}

ImageAnalysis analyze_image_with_detail(const decode::RgbImage& image, const ml::ModelSet* models,
                                        LargerRenditionSupplier& supplier) {
    ModelStage stage;
    // Null models leave the stage empty, which analyze_image_with_stage skips.
    if (models)
        stage = [models](analysis::RgbView picture, const ml::LargerRendition& larger) {
            return models->analyze_with_detail(picture, larger);
        };
    return analyze_image_with_stage(image, stage, supplier);
}

// Wants a date and time laid out like "2024-05-01T12:30:45", with T or a blank between them. Text
// after the 19th character is ignored and no zone offset is applied. "1970-01-02T00:00:01" with
// subsec_ms 250 gives 86,400,000 + 1,000 + 250 = 86,401,250.
std::optional<std::int64_t> capture_time_ms(std::string_view t, std::optional<std::uint16_t> subsec_ms) {
    if (t.size() < 19 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != ' ') || t[13] != ':' ||
        t[16] != ':')
        return std::nullopt;
    std::optional<int> year;
    // A sign takes one of the four year places, leaving three digits: "-044" is year -44.
    if (t[0] == '+' || t[0] == '-') {
        year = digits(t.substr(1, 3));
        if (year && t[0] == '-')
            year = -*year;
    } else {
        year = digits(t.substr(0, 4));
    }
    const auto month = digits(t.substr(5, 2)), day = digits(t.substr(8, 2));
    const auto hour = digits(t.substr(11, 2)), minute = digits(t.substr(14, 2)),
               second = digits(t.substr(17, 2));
    if (!year || !month || !day || !hour || !minute || !second)
        return std::nullopt;
    // The fields come from digits and cannot be negative, so hour, minute and second need only an
    // upper bound. Second 60 is let through for leap seconds and counts as the start of the next
    // minute.
    if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    const std::int64_t days = days_from_civil(*year, unsigned(*month), unsigned(*day));
    return days * 86'400'000 + std::int64_t{*hour} * 3'600'000 + std::int64_t{*minute} * 60'000 +
           std::int64_t{*second} * 1'000 + subsec_ms.value_or(0);
}

// Reads a fraction or a plain number: "1/250s" loses its s and gives 0.004, "0.5" gives 0.5.
std::optional<float> exposure_seconds(std::string_view text) {
    text = utf8::trim(text);
    while (!text.empty() && text.back() == 's')
        text.remove_suffix(1);
    std::optional<float> value;
    if (const auto slash = text.find('/'); slash != std::string_view::npos) {
        const auto num = read_float(utf8::trim(text.substr(0, slash)));
        const auto den = read_float(utf8::trim(text.substr(slash + 1)));
        if (num && den)
            value = *num / *den;
    } else {
        value = read_float(text);
    }
    // Also catches a zero denominator, since 1/0 comes out as infinity and 0/0 as NaN.
    if (!value || !std::isfinite(*value) || !(*value > 0))
        return std::nullopt;
    return value;
}

std::optional<ExifInfo> exif_of(const fs::path& path) {
    // Holds a failure until read_meta assigns the real result inside the try.
    Result<decode::Meta, decode::DecodeError> read = fail(decode::DecodeError::decode("metadata"));
    try {
        read = decode::read_meta(path.string());
    } catch (...) {
        return std::nullopt;
    }
    if (!read)
        return std::nullopt;
    const decode::Meta& m = *read;
    ExifInfo e;
    e.camera_make = m.make;
    e.camera_model = m.model;
    e.camera_serial = m.serial;
    e.lens = m.lens;
    e.iso = m.iso;
    e.f_number = m.f_number;
    e.focal_length_mm = m.focal_mm;
    if (m.taken_at)
        e.captured_at_ms = capture_time_ms(*m.taken_at, m.subsec_ms);
    if (m.exposure)
        e.exposure_time_s = exposure_seconds(*m.exposure);
    // A zero side means the size is unknown, so the field stays unset.
    if (m.width != 0)
        e.width = m.width;
    if (m.height != 0)
        e.height = m.height;
    // A rating beyond the range of int8_t is dropped, as the cast would change its value.
    if (m.rating && *m.rating <= 127)
        e.rating = static_cast<std::int8_t>(*m.rating);
    // Values outside the EXIF range of 1 to 8 become 1, the upright orientation.
    e.orientation = m.orientation >= 1 && m.orientation <= 8 ? static_cast<std::uint8_t>(m.orientation) : 1;
    return e;
}

WireMeasured measured_record(ExifInfo exif, ImageAnalysis analysis, std::uint32_t edge, std::string models) {
    WireMeasured w;
    w.measures.exif = std::move(exif);
    w.measures.metrics = analysis.metrics;
    w.measures.faces = std::move(analysis.faces);
    w.measures.aesthetic = analysis.aesthetic;
    w.measures.subject = std::move(analysis.subject);
    w.measures.edge = edge;
    w.measures.warning = std::move(analysis.warning);
    w.embedding = std::move(analysis.embedding);
    w.models = std::move(models);
    // Must come last, so that it covers every value set above.
    make_finite(w);
    return w;
}

// Decodes the primary or else the first companion that works, then measures that image. Failing to
// decode any of them is the one error returned; missing metadata or a failed model stage still
// gives a record.
Result<WireMeasured, std::string> measure_files(const fs::path& primary,
                                                const std::vector<fs::path>& companions,
                                                std::optional<std::uint64_t> size,
                                                const ml::ModelSet* models) {
    std::optional<decode::RgbImage> image;
    const fs::path* decoded = nullptr;
    if (auto got = safe_decode({}, primary, kMeasureSide)) {
        image = std::move(*got);
        decoded = &primary;
    } else {
        for (const auto& c : companions)
            if (auto other = safe_decode({}, c, kMeasureSide)) {
                image = std::move(*other);
                decoded = &c;
                break;
            }
    }
    if (!image) {
        // Decodes the primary again to get its error text. A success at this point is still
        // reported as a failure.
        auto again = safe_decode({}, primary, kMeasureSide);
        return fail(again ? std::string("cannot decode") : again.error().text());
    }

    std::optional<ExifInfo> exif = exif_of(primary);
    // The primary's metadata is preferred even if a companion gave the pixels; the companion is
    // read only when the primary yields none.
    if (!exif && *decoded != primary)
        exif = exif_of(*decoded);
    ExifInfo summary = exif.value_or(ExifInfo{});
    summary.file_size = size;

    LargerRenditionSupplier supplier(*image, primary, companions);
    ImageAnalysis analysis = analyze_image_with_detail(*image, models, supplier);
    return measured_record(std::move(summary), std::move(analysis), long_edge(image->width, image->height),
                           models ? models->models_id() : std::string("none"));
}

} // namespace kesta::cull::measure
