// Conversion of the base picture to sRGB with lcms2. lcms2 sets no limits on what it allocates
// for a profile, so the tag table is walked first and oversized tables are refused.
#include "kesta/decode/web.hpp"
#include "web_internal.hpp"

#include <fmt/format.h>
#include <lcms2.h>
#include <oneapi/tbb/parallel_for.h>

#include <array>
#include <cmath>
#include <memory>
#include <mutex>

namespace kesta::decode::web {

namespace {

constexpr std::size_t kMaxProfileBytes = 10'485'760;
constexpr std::uint64_t kMaxClutEntries = 10'000'000;
constexpr std::uint64_t kMaxCurveEntries = 40'000;
using detail::kBandRows;

// The bytes at `at` to `at + 3` must lie inside the span, as nothing here checks it. ICC numbers
// are big-endian, so 00 00 00 84 reads as 132.
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

std::uint32_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return std::uint32_t{b[at]} << 8 | b[at + 1];
}

// Packs four characters in the order be32 reads them, so a tag type compares as one integer:
// "curv" is 0x63757276. The array has five elements because of the terminator.
constexpr std::uint32_t sig(const char (&s)[5]) {
    return std::uint32_t(std::uint8_t(s[0])) << 24 | std::uint32_t(std::uint8_t(s[1])) << 16 |
           std::uint32_t(std::uint8_t(s[2])) << 8 | std::uint8_t(s[3]);
}

// Why the profile's tables are too large or out of place, or nothing when they are within limits.
std::optional<std::string> oversized(std::span<const std::uint8_t> icc) {
    if (icc.size() > kMaxProfileBytes)
        return fmt::format("profile of {} bytes is over {} bytes", icc.size(), kMaxProfileBytes);
    // 132 is the 128-byte header plus the 4-byte tag count, so the read at 128 below stays inside
    // the profile.
    if (icc.size() < 132)
        return "profile is shorter than its header";
    // Held in 64 bits so that count * 12 cannot wrap for any 32-bit count. Nine tags need 132 +
    // 108 = 240 bytes.
    const std::uint64_t count = be32(icc, 128);
    if (132 + count * 12 > icc.size())
        return "tag table runs past the profile";
    for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t entry = 132 + i * 12;
        const std::uint64_t offset = be32(icc, entry + 4), size = be32(icc, entry + 8);
        // Past this check the tag has at least 12 bytes, which covers the reads at offsets 0 and 8
        // to 10 below. The 64-bit sum cannot wrap either.
        if (offset + size > icc.size() || size < 12)
            continue; // lcms2 refuses such a tag itself when it reads it
        const auto tag = icc.subspan(offset, size);
        const std::uint32_t type = be32(tag, 0);
        std::uint64_t curve = 0, clut = 0;
        if (type == sig("curv")) {
            curve = be32(tag, 8);
        } else if (type == sig("mft1") || type == sig("mft2")) {
            const std::uint64_t inputs = tag[8], outputs = tag[9], grid = tag[10];
            // Entries are outputs times grid to the power of inputs: 3 outputs, 3 inputs and a
            // grid of 33 give 107,811. The loop stops once the limit is passed, so even 255 inputs
            // cannot overflow the product.
            clut = outputs;
            for (std::uint64_t k = 0; k < inputs && clut <= kMaxClutEntries; ++k)
                clut *= grid;
            // mft2 stores its input and output table lengths at bytes 48 and 50, hence the 52-byte
            // minimum. The longer of the two is tested.
            if (type == sig("mft2") && size >= 52)
                curve = std::max(be16(tag, 48), be16(tag, 50));
        } else if ((type == sig("mAB ") || type == sig("mBA ")) && size >= 32) {
            // Here the lookup table sits at its own offset from the tag's start, and 0 means there
            // is none. It opens with 16 bytes of grid sizes, one per input, so k < 16 keeps the
            // reads within them.
            const std::uint64_t inputs = tag[8], outputs = tag[9], at = be32(tag, 24);
            if (at != 0 && at + 16 <= size) {
                clut = outputs;
                for (std::uint64_t k = 0; k < inputs && k < 16 && clut <= kMaxClutEntries; ++k)
                    clut *= tag[at + k];
            }
        }
        if (curve > kMaxCurveEntries)
            return fmt::format("tone curve of {} entries is over {}", curve, kMaxCurveEntries);
        if (clut > kMaxClutEntries)
            return fmt::format("colour lookup table of over {} entries", kMaxClutEntries);
    }
    return std::nullopt;
}

// lcms2's messages of one call; the handler may run on several band threads at once.
struct Messages {
    std::mutex mutex;
    std::string first;
    unsigned count = 0;
};

// The context's user data must be a live Messages. Only the first text is kept, for the warning,
// but every call is counted, because to_srgb detects a failed conversion by the count.
void on_error(cmsContext context, cmsUInt32Number, const char* text) {
    auto* messages = static_cast<Messages*>(cmsGetContextUserData(context));
    std::lock_guard lock(messages->mutex);
    if (messages->count++ == 0)
        messages->first = text ? text : "";
}

struct ContextFree {
    void operator()(void* c) const { cmsDeleteContext(static_cast<cmsContext>(c)); }
};
struct ProfileFree {
    void operator()(void* p) const { cmsCloseProfile(static_cast<cmsHPROFILE>(p)); }
};
struct TransformFree {
    void operator()(void* t) const { cmsDeleteTransform(static_cast<cmsHTRANSFORM>(t)); }
};
using ContextPtr = std::unique_ptr<void, ContextFree>;
using ProfilePtr = std::unique_ptr<void, ProfileFree>;
using TransformPtr = std::unique_ptr<void, TransformFree>;

using Colorants = std::array<cmsCIEXYZ, 3>;

// One row per primary in the order red, green, blue, adapted to D50: the X values add up to
// 0.9642, the X of the D50 white.
constexpr Colorants kSrgb{{{0.4358437, 0.2223735, 0.0139288},
                           {0.3853088, 0.7170282, 0.0971568},
                           {0.1430595, 0.0605984, 0.7141027}}};
constexpr Colorants kAdobeRgb{{{0.6096100, 0.3110314, 0.0194821},
                               {0.2053943, 0.6257659, 0.0609135},
                               {0.1492078, 0.0632027, 0.7447927}}};
constexpr double kAdobeGamma = 563.0 / 256.0;

// Builds a matrix and curve profile in memory and returns null if any step fails. lcms2 copies
// what cmsWriteTag is given, so the local curve and colorants may go away on return. Green and
// blue link to the red curve.
ProfilePtr adobe_rgb_profile(cmsContext context) {
    ProfilePtr profile(cmsCreateProfilePlaceholder(context));
    if (!profile)
        return nullptr;
    cmsHPROFILE p = profile.get();
    cmsSetProfileVersion(p, 4.3);
    cmsSetDeviceClass(p, cmsSigDisplayClass);
    cmsSetColorSpace(p, cmsSigRgbData);
    cmsSetPCS(p, cmsSigXYZData);
    std::unique_ptr<cmsToneCurve, decltype(&cmsFreeToneCurve)> gamma(cmsBuildGamma(context, kAdobeGamma),
                                                                     cmsFreeToneCurve);
    cmsCIEXYZ colorants[3] = {kAdobeRgb[0], kAdobeRgb[1], kAdobeRgb[2]};
    if (!gamma || !cmsWriteTag(p, cmsSigMediaWhitePointTag, const_cast<cmsCIEXYZ*>(cmsD50_XYZ())) ||
        !cmsWriteTag(p, cmsSigRedColorantTag, &colorants[0]) ||
        !cmsWriteTag(p, cmsSigGreenColorantTag, &colorants[1]) ||
        !cmsWriteTag(p, cmsSigBlueColorantTag, &colorants[2]) || !cmsWriteTag(p, cmsSigRedTRCTag, gamma.get()) ||
        !cmsLinkTag(p, cmsSigGreenTRCTag, cmsSigRedTRCTag) || !cmsLinkTag(p, cmsSigBlueTRCTag, cmsSigRedTRCTag))
        return nullptr;
    return profile;
}

// Decodes an sRGB value in 0 to 1 to linear light: 0.5 gives about 0.214.
double srgb_curve(double v) {
    return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
}

// The profile already describes sRGB closely enough: sRGB's colorants and a red curve like
// sRGB's or a plain 2.2 gamma (a linear curve with sRGB colorants is not sRGB).
bool is_srgb(cmsHPROFILE profile) {
    // The pointer belongs to the profile and must not be freed. A profile without a red curve is
    // never taken as sRGB and goes through the full transform.
    auto* red = static_cast<cmsToneCurve*>(cmsReadTag(profile, cmsSigRedTRCTag));
    if (!red)
        return false;
    const std::array<cmsTagSignature, 3> tags{cmsSigRedColorantTag, cmsSigGreenColorantTag, cmsSigBlueColorantTag};
    for (std::size_t i = 0; i < 3; ++i) {
        auto* xyz = static_cast<cmsCIEXYZ*>(cmsReadTag(profile, tags[i]));
        if (!xyz || std::abs(xyz->X - kSrgb[i].X) > 0.002 || std::abs(xyz->Y - kSrgb[i].Y) > 0.002 ||
            std::abs(xyz->Z - kSrgb[i].Z) > 0.002)
            return false;
    }
    // Two flags, because the curve must follow one of the shapes at all five points, not a mix of
    // both. At 0.5 sRGB gives 0.214 and gamma 2.2 gives 0.218, while a linear curve gives 0.5 and
    // fails both.
    bool like_srgb = true, like_gamma = true;
    for (double x : {0.1, 0.25, 0.5, 0.75, 0.9}) {
        const double y = cmsEvalToneCurveFloat(red, static_cast<cmsFloat32Number>(x));
        like_srgb = like_srgb && std::abs(y - srgb_curve(x)) <= 0.02;
        like_gamma = like_gamma && std::abs(y - std::pow(x, 2.2)) <= 0.02;
    }
    return like_srgb || like_gamma;
}

} // namespace

// An embedded profile takes precedence over adobe_rgb. Each early return leaves the pixels as they
// were, and each failure adds one warning.
void to_srgb(RgbaImage& picture, std::optional<std::span<const std::uint8_t>> icc, bool adobe_rgb,
             std::vector<std::string>& warnings) {
    if (!icc && !adobe_rgb)
        return;
    if (!picture.holds_pixels() || picture.width == 0 || picture.height == 0)
        return;
    // Declared before the context, which keeps a pointer to it, so it is destroyed after it. The
    // profiles and the transform come later and are therefore released before their context.
    Messages messages;
    ContextPtr owner(cmsCreateContext(nullptr, &messages));
    if (!owner) {
        warnings.push_back("colour conversion unavailable (no colour context): treated as sRGB");
        return;
    }
    auto context = static_cast<cmsContext>(owner.get());
    cmsSetLogErrorHandlerTHR(context, on_error);

    ProfilePtr profile;
    if (icc) {
        // Must run before lcms2 opens the bytes. Its size limit also makes the cast to 32 bits
        // below lossless.
        if (auto why = oversized(*icc)) {
            warnings.push_back(fmt::format("unreadable ICC profile ({}): treated as sRGB", *why));
            return;
        }
        profile.reset(cmsOpenProfileFromMemTHR(context, icc->data(), static_cast<cmsUInt32Number>(icc->size())));
        if (!profile) {
            const std::string why = messages.first.empty() ? "not an ICC profile" : messages.first;
            warnings.push_back(fmt::format("unreadable ICC profile ({}): treated as sRGB", why));
            return;
        }
        // The transform reads the pixels as RGBA, so a CMYK or grey profile cannot be applied to
        // them.
        if (cmsGetColorSpace(profile.get()) != cmsSigRgbData) {
            warnings.emplace_back("ICC profile is not RGB: treated as sRGB");
            return;
        }
        if (is_srgb(profile.get()))
            return;
    } else {
        profile = adobe_rgb_profile(context);
    }
    ProfilePtr srgb(cmsCreate_sRGBProfileTHR(context));
    TransformPtr transform;
    if (profile && srgb)
        // One transform serves every band at once: without NOCACHE its one-pixel cache would be
        // shared between threads.
        transform.reset(cmsCreateTransformTHR(context, profile.get(), TYPE_RGBA_8, srgb.get(), TYPE_RGBA_8,
                                              INTENT_PERCEPTUAL, cmsFLAGS_COPY_ALPHA | cmsFLAGS_NOCACHE));
    // Also reached when either profile is null, including a failed adobe_rgb_profile.
    if (!transform) {
        const std::string why = messages.first.empty() ? "no transform" : messages.first;
        warnings.push_back(fmt::format("colour conversion unavailable ({}): treated as sRGB", why));
        return;
    }
    // cmsDoTransform returns nothing, so a rise in the count is the sign of failure. Messages
    // logged during setup are left out of it. No band runs at either read, so neither takes the
    // mutex.
    const unsigned errors_before = messages.count;
    // A separate buffer keeps the picture intact if a band fails. It starts as zeros, so alpha
    // arrives only through cmsFLAGS_COPY_ALPHA.
    std::vector<std::uint8_t> out(picture.byte_size());
    // Rounded up so the last, shorter band is included: with 32 rows per band, a height of 70
    // gives 3 bands of 32, 32 and 6 rows.
    const std::uint32_t bands = (picture.height + kBandRows - 1) / kBandRows;
    const std::size_t row = picture.row_bytes();
    tbb::parallel_for(std::uint32_t{0}, bands, [&](std::uint32_t band) {
        const std::uint32_t y0 = band * kBandRows;
        const std::uint32_t rows = std::min(kBandRows, picture.height - y0);
        // The band is passed as one run of width * rows pixels, which relies on rows following
        // each other without padding. Bands write disjoint parts of out, so they need no lock.
        cmsDoTransform(transform.get(), picture.pixels.data() + y0 * row, out.data() + y0 * row,
                       picture.width * rows);
    });
    if (messages.count != errors_before) {
        warnings.emplace_back("colour conversion failed: treated as sRGB");
        return;
    }
    picture.pixels = std::move(out);
}

} // namespace kesta::decode::web
