// Key classification, the inspector's summary and the export filter. The tables are fixed
// arrays of views: classifying a key allocates nothing.
#include "kesta/core/develop.hpp"

#include <fmt/format.h>

#include <array>
#include <span>

namespace kesta::core::develop {

namespace {

using C = DevelopCategory;

// One table row: a whole key or the start of a key, depending on the table, and the category it
// gives.
struct KeyRule {
    std::string_view key;
    DevelopCategory category;
};

// Keys compared whole and tried before kLrPrefix, so an entry here can overrule a wider prefix:
// "CropAngle" is rotation although "Crop" would make it crop. A key that merely begins with one of
// these names does not match.
constexpr KeyRule kLrExact[] = {
    {"Version", C::process},
    {"ProcessVersion", C::process},
    {"Exposure", C::tone},
    {"Exposure2012", C::tone},
    {"Contrast", C::tone},
    {"Contrast2012", C::tone},
    {"Highlights2012", C::tone},
    {"Shadows", C::tone},
    {"Shadows2012", C::tone},
    {"Whites2012", C::tone},
    {"Blacks2012", C::tone},
    {"Brightness", C::tone},
    {"FillLight", C::tone},
    {"HighlightRecovery", C::tone},
    {"WhiteBalance", C::whiteBalance},
    {"Temperature", C::whiteBalance},
    {"Tint", C::whiteBalance},
    {"IncrementalTemperature", C::whiteBalance},
    {"IncrementalTint", C::whiteBalance},
    {"Vibrance", C::color},
    {"Saturation", C::color},
    {"RedHue", C::color},
    {"RedSaturation", C::color},
    {"GreenHue", C::color},
    {"GreenSaturation", C::color},
    {"BlueHue", C::color},
    {"BlueSaturation", C::color},
    {"ShadowTint", C::color},
    {"PointColors", C::color},
    {"EnableCalibration", C::color},
    {"EnableColorAdjustments", C::color},
    {"EnableSplitToning", C::color},
    {"Clarity", C::presence},
    {"Clarity2012", C::presence},
    {"Texture", C::presence},
    {"Dehaze", C::presence},
    {"Sharpness", C::sharpenNoise},
    {"SharpenRadius", C::sharpenNoise},
    {"SharpenDetail", C::sharpenNoise},
    {"SharpenEdgeMasking", C::sharpenNoise},
    {"LuminanceSmoothing", C::sharpenNoise},
    {"GrainAmount", C::grainVignette},
    {"GrainSize", C::grainVignette},
    {"GrainFrequency", C::grainVignette},
    {"VignetteAmount", C::grainVignette},
    {"VignetteMidpoint", C::grainVignette},
    {"ConvertToGrayscale", C::blackWhite},
    {"AutoGrayscaleMix", C::blackWhite},
    {"HasCrop", C::crop},
    {"CropAngle", C::rotation},
    {"LensManualDistortionAmount", C::geometry},
    {"AutoLateralCA", C::lensProfile},
    {"Rating", C::ratingLabel},
    {"Label", C::ratingLabel},
    {"RedEyeInfo", C::masks},
};

// Families of keys that share a beginning, such as "CropTop" and "CropLeft" under "Crop". The
// first matching row wins, so a narrower prefix with another category has to stand before the
// wider one.
constexpr KeyRule kLrPrefix[] = {
    {"HueAdjustment", C::color},
    {"SaturationAdjustment", C::color},
    {"LuminanceAdjustment", C::color},
    {"SplitToning", C::color},
    {"ColorGrade", C::color},
    {"ToneCurve", C::curve},
    {"Parametric", C::curve},
    {"LuminanceNoiseReduction", C::sharpenNoise},
    {"ColorNoiseReduction", C::sharpenNoise},
    {"Defringe", C::sharpenNoise},
    {"PostCropVignette", C::grainVignette},
    {"GrayMixer", C::blackWhite},
    {"Crop", C::crop},
    {"Perspective", C::geometry},
    {"Upright", C::geometry},
    {"LensProfile", C::lensProfile},
    {"CameraProfile", C::lensProfile},
    {"Retouch", C::masks},
    {"MaskGroup", C::masks},
    {"ICC", C::icc},
};

// The same key may mean something else here than in the Lightroom tables, and "Crop" matches only
// as a whole word: a key such as "CropFoo" stays in other unless it gets its own row.
constexpr KeyRule kC1Exact[] = {
    {"Exposure", C::tone},
    {"Contrast", C::tone},
    {"Brightness", C::tone},
    {"Shadow", C::tone},
    {"Highlight", C::tone},
    {"Midtone", C::tone},
    {"ShadowRecovery", C::tone},
    {"HighlightRecoveryEx", C::tone},
    {"WhiteRecovery", C::tone},
    {"BlackRecovery", C::tone},
    {"TargetShadow", C::tone},
    {"TargetHighlight", C::tone},
    {"WhiteBalance", C::whiteBalance},
    {"Saturation", C::color},
    {"ColorBalance", C::color},
    {"ColorBalanceShadow", C::color},
    {"ColorBalanceMidtone", C::color},
    {"ColorBalanceHighlight", C::color},
    {"ColorCastCorrection", C::color},
    {"ColorCorrections", C::color},
    {"Clarity", C::presence},
    {"ClarityMethod", C::presence},
    {"ClarityStructure", C::presence},
    {"DehazeAmount", C::presence},
    {"UsmAmount", C::sharpenNoise},
    {"UsmMethod", C::sharpenNoise},
    {"UsmRadius", C::sharpenNoise},
    {"UsmThreshold", C::sharpenNoise},
    {"UsmHaloControl", C::sharpenNoise},
    {"NrAmount", C::sharpenNoise},
    {"CnrAmount", C::sharpenNoise},
    {"Moire", C::sharpenNoise},
    {"NoiseDetailsAmount", C::sharpenNoise},
    {"PurpleFringingAmount", C::sharpenNoise},
    {"SurfaceSmoothnessAmount", C::sharpenNoise},
    {"Vignetting", C::grainVignette},
    {"Crop", C::crop},
    {"CropOutsideImage", C::crop},
    {"Rotation", C::rotation},
    {"Flip", C::flip},
    {"FilmCurve", C::lensProfile},
    {"Basic_Rating", C::ratingLabel},
    {"Basic_ColorTag", C::ratingLabel},
    {"ICCProfile", C::icc},
};

// Geometry's two Lens rules come before lensProfile's wider "Lens".
constexpr KeyRule kC1Prefix[] = {
    {"GradationCurve", C::curve},
    {"FilmGrain", C::grainVignette},
    {"Bw", C::blackWhite},
    {"GeometryCanvas", C::geometry},
    {"GeometryKeystone", C::geometry},
    {"LensShift", C::geometry},
    {"LensTilt", C::geometry},
    {"Lens", C::lensProfile},
    {"Layer", C::masks},
    {"Mask", C::masks},
    {"Spot", C::masks},
};

// Linear search, exact rows first, then prefixes in table order; the comparison is case-sensitive.
// A key that matches nothing becomes C::other, which flag_of never exports, so an unknown key is
// dropped from presets until a row is added for it.
DevelopCategory classify(std::string_view key, std::span<const KeyRule> exact,
                         std::span<const KeyRule> prefix) {
    for (const KeyRule& r : exact)
        if (r.key == key)
            return r.category;
    for (const KeyRule& r : prefix)
        if (key.starts_with(r.key))
            return r.category;
    return C::other;
}

// A summary heading and the two categories it gathers. A heading with a single category names it
// twice, which spares the reader of the table a special case.
struct GroupRule {
    std::string_view group;
    DevelopCategory first;
    DevelopCategory second;
};

// The order here is the order of the groups in the summary. Categories named in no row, such as
// process, crop, rotation, masks and other, do not show up there at all.
constexpr GroupRule kGroups[] = {
    {"Tone", C::tone, C::tone},
    {"WhiteBalance", C::whiteBalance, C::whiteBalance},
    {"Color", C::color, C::blackWhite},
    {"Curve", C::curve, C::curve},
    {"Detail", C::presence, C::sharpenNoise},
    {"Effects", C::grainVignette, C::grainVignette},
};

// A value that starts with '<' is markup holding a list, shown only by its number of entries: two
// "<rdf:li" openings give "2 items", none gives "0 items". Plain values pass unchanged.
std::string summary_value(const std::string& value) {
    if (!value.starts_with('<'))
        return value;
    std::size_t count = 0;
    // The 7 is the length of "<rdf:li", so the search resumes just behind the match.
    for (std::size_t at = value.find("<rdf:li"); at != std::string::npos; at = value.find("<rdf:li", at + 7))
        ++count;
    return fmt::format("{} items", count);
}

// Ties each category to its export switch. Two have none: process is kept whatever the options
// say, and other is refused even with all switches on. A new category needs a case here as well as
// rows in the tables.
bool flag_of(const ExportOpts& o, DevelopCategory c) {
    switch (c) {
    case C::process:
        return true;
    case C::tone:
        return o.tone;
    case C::whiteBalance:
        return o.white_balance;
    case C::color:
        return o.color;
    case C::curve:
        return o.curve;
    case C::presence:
        return o.presence;
    case C::sharpenNoise:
        return o.sharpen_noise;
    case C::grainVignette:
        return o.grain_vignette;
    case C::blackWhite:
        return o.black_white;
    case C::crop:
        return o.crop;
    case C::rotation:
        return o.rotation;
    case C::flip:
        return o.flip;
    case C::geometry:
        return o.geometry;
    case C::lensProfile:
        return o.lens_profile;
    case C::ratingLabel:
        return o.rating_label;
    case C::masks:
        return o.masks;
    case C::icc:
        return o.icc;
    case C::other:
        return false;
    }
    // Reached only by a value outside the enumerators. Without a default case, compilers can warn
    // when an enumerator is not handled above.
    return false;
}

} // namespace

// Any source but CaptureOne reads as Lightroom; the text also ends up in the export error about a
// wrong source.
std::string_view source_name(DevelopSource source) {
    return source == DevelopSource::CaptureOne ? "CaptureOne" : "Lightroom";
}

// Adds a suffix rule the tables cannot express: "GradientBasedCorrections" finds no row and
// becomes masks. It applies only after the tables gave other, so a row for such a key would win
// over it.
DevelopCategory lr_category(std::string_view key) {
    const DevelopCategory c = classify(key, kLrExact, kLrPrefix);
    if (c == C::other && key.ends_with("BasedCorrections"))
        return C::masks;
    return c;
}

// The one place that picks the tables by source; both the summary and the export filter go through
// it, so they agree on a key's category.
DevelopCategory category_of(DevelopSource source, std::string_view key) {
    if (source == DevelopSource::CaptureOne)
        return classify(key, kC1Exact, kC1Prefix);
    return lr_category(key);
}

// Walks all settings once per row of kGroups, so groups come in table order and the items inside
// keep the order of the settings.
std::vector<SummaryGroup> DevelopSettings::summary() const {
    std::vector<SummaryGroup> groups;
    for (const GroupRule& rule : kGroups) {
        SummaryGroup g{std::string(rule.group), {}};
        for (const auto& [key, value] : settings) {
            const DevelopCategory c = category_of(source, key);
            if (c == rule.first || c == rule.second)
                g.items.emplace_back(key, summary_value(value));
        }
        // Groups without items are left out, so a caller cannot count on a fixed number or
        // position of groups.
        if (!g.items.empty())
            groups.push_back(std::move(g));
    }
    return groups;
}

// Both exporters start from this list. It keeps the order of the settings and copies keys and
// values unescaped; escaping is left to the exporter. With tone off, "Exposure" goes but
// "ProcessVersion" stays.
std::vector<std::pair<std::string, std::string>> kept_settings(const DevelopSettings& settings,
                                                               const ExportOpts& opts) {
    std::vector<std::pair<std::string, std::string>> kept;
    for (const auto& [key, value] : settings.settings)
        if (flag_of(opts, category_of(settings.source, key)))
            kept.emplace_back(key, value);
    return kept;
}

} // namespace kesta::core::develop
