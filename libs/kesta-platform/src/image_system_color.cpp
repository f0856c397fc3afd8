// Conversion of decoded pictures to sRGB with lcms2: from an embedded ICC profile, or from a
// profile built out of the picture's nclx primaries and transfer function.
#include "image_system_internal.hpp"

#include <lcms2.h>

#include <algorithm>
#include <memory>
#include <optional>

namespace kesta::platform::image_system::detail {
namespace {

struct ProfileClose {
    void operator()(void* p) const { cmsCloseProfile(p); }
};
struct TransformDelete {
    void operator()(void* t) const { cmsDeleteTransform(t); }
};
using ProfilePtr = std::unique_ptr<void, ProfileClose>;
using TransformPtr = std::unique_ptr<void, TransformDelete>;

struct Primaries {
    cmsCIExyY white;
    cmsCIExyYTRIPLE rgb;
};

std::optional<Primaries> primaries_of(std::uint16_t code) {
    const cmsCIExyY d65{0.3127, 0.3290, 1.0};
    switch (code) {
    case 1: // BT.709, sRGB
        return Primaries{d65, {{0.64, 0.33, 1.0}, {0.30, 0.60, 1.0}, {0.15, 0.06, 1.0}}};
    case 5: // BT.470 System B, G
        return Primaries{d65, {{0.64, 0.33, 1.0}, {0.29, 0.60, 1.0}, {0.15, 0.06, 1.0}}};
    case 6: // BT.601
    case 7:
        return Primaries{d65, {{0.630, 0.340, 1.0}, {0.310, 0.595, 1.0}, {0.155, 0.070, 1.0}}};
    case 9: // BT.2020
        return Primaries{d65, {{0.708, 0.292, 1.0}, {0.170, 0.797, 1.0}, {0.131, 0.046, 1.0}}};
    case 11: // DCI-P3
        return Primaries{{0.314, 0.351, 1.0},
                         {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}}};
    case 12: // Display P3
        return Primaries{d65, {{0.680, 0.320, 1.0}, {0.265, 0.690, 1.0}, {0.150, 0.060, 1.0}}};
    default:
        return std::nullopt;
    }
}

// The decoding curve (coded value to linear light) of a transfer code lcms2 can express.
cmsToneCurve* curve_of(std::uint16_t code) {
    switch (code) {
    case 13: { // sRGB
        const cmsFloat64Number p[5] = {2.4, 1.0 / 1.055, 0.055 / 1.055, 1.0 / 12.92, 0.04045};
        return cmsBuildParametricToneCurve(nullptr, 4, p);
    }
    case 1: // BT.709 and its relatives
    case 6:
    case 14:
    case 15: {
        const cmsFloat64Number p[5] = {1.0 / 0.45, 1.0 / 1.099, 0.099 / 1.099, 1.0 / 4.5, 0.081};
        return cmsBuildParametricToneCurve(nullptr, 4, p);
    }
    case 4:
        return cmsBuildGamma(nullptr, 2.2);
    case 5:
        return cmsBuildGamma(nullptr, 2.8);
    case 8:
        return cmsBuildGamma(nullptr, 1.0);
    default:
        return nullptr;
    }
}

// A profile for the nclx description; nothing when it is sRGB already or not expressible.
ProfilePtr profile_of_nclx(const Nclx& nclx) {
    const std::uint16_t prim = nclx.primaries == 2 ? 1 : nclx.primaries;
    const std::uint16_t trc = nclx.transfer == 2 ? 13 : nclx.transfer;
    if (prim == 1 && trc == 13)
        return nullptr;
    const auto p = primaries_of(prim);
    cmsToneCurve* curve = curve_of(trc);
    if (!p || !curve) {
        if (curve)
            cmsFreeToneCurve(curve);
        return nullptr;
    }
    cmsToneCurve* curves[3] = {curve, curve, curve};
    ProfilePtr profile(cmsCreateRGBProfile(&p->white, &p->rgb, curves));
    cmsFreeToneCurve(curve);
    return profile;
}

std::vector<std::uint8_t> saved(void* profile) {
    cmsUInt32Number n = 0;
    if (!cmsSaveProfileToMem(profile, nullptr, &n) || n == 0)
        return {};
    std::vector<std::uint8_t> out(n);
    if (!cmsSaveProfileToMem(profile, out.data(), &n))
        return {};
    out.resize(n);
    return out;
}

} // namespace

Result<void, Error> colour_to_srgb(std::span<std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                                   const Colour& colour, const LinuxHooks& hooks) {
    if (!colour.present())
        return {};
    ProfilePtr srgb(cmsCreate_sRGBProfile());
    if (!srgb)
        return fail(Error{Failure::NoSrgb, {}});
    ProfilePtr source;
    std::vector<std::uint8_t> built;
    if (colour.icc && !colour.icc->empty())
        source.reset(
            cmsOpenProfileFromMem(colour.icc->data(), static_cast<cmsUInt32Number>(colour.icc->size())));
    const bool from_icc = source != nullptr;
    if (!source && colour.nclx) {
        source = profile_of_nclx(*colour.nclx);
        if (source && hooks.on_transform)
            built = saved(source.get());
    }
    if (!source)
        return {}; // no usable description: taken as sRGB
    TransformPtr xf(
        cmsCreateTransform(source.get(), TYPE_RGBA_8, srgb.get(), TYPE_RGBA_8, INTENT_PERCEPTUAL, 0));
    if (!xf)
        return {};
    if (hooks.on_transform)
        hooks.on_transform(from_icc ? std::span<const std::uint8_t>(*colour.icc) : std::span(built));
    const std::uint64_t n = std::uint64_t{width} * height;
    if (rgba.size() < n * 4)
        return {};
    // Rows in bounded runs: lcms2 counts pixels in 32 bits.
    constexpr std::uint64_t kRun = 1u << 24;
    for (std::uint64_t done = 0; done < n; done += kRun) {
        const auto run = static_cast<cmsUInt32Number>(std::min(kRun, n - done));
        std::uint8_t* p = rgba.data() + done * 4;
        cmsDoTransform(xf.get(), p, p, run);
    }
    return {};
}

} // namespace kesta::platform::image_system::detail
