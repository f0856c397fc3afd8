#pragma once
// A photo as a culling run typically measures it: full metadata, a tilt estimate and three faces,
// the first with every optional part. Photo `n` differs in its time, sharpness and hashes; the
// 64-bit values sit above 2^53 so that a trip through a double would show.
#include "kesta/cull/measure.hpp"

#include <cstdint>

namespace kesta::cull::testing {

inline measure::PhotoMeasures typical_measures(int n = 0) {
    using namespace measure;
    const auto u = static_cast<std::uint64_t>(n);
    PhotoMeasures m;
    m.exif.captured_at_ms = 1718000000123 + n * 250;
    m.exif.camera_make = "Canon";
    m.exif.camera_model = "EOS R5";
    m.exif.lens = "RF85mm F1.2 L USM";
    m.exif.iso = 400;
    m.exif.exposure_time_s = 0.004f;
    m.exif.f_number = 1.2f;
    m.exif.focal_length_mm = 85;
    m.exif.orientation = 1;
    m.exif.width = 8192;
    m.exif.height = 5464;
    m.exif.rating = 4;
    m.exif.file_size = 18446744073709551615u - u;
    m.metrics.sharpness = {812.5f + static_cast<float>(n), 1530.25f, std::nullopt, 0.05f, 0.82f};
    m.metrics.exposure = {0.46f, 0.44f, 0.01f, 0.002f, 0.21f, 0.93f};
    m.metrics.hashes = {18446744073709551615u - u, 9007199254740993u + u};
    m.metrics.tilt = TiltMetrics{0.8f, 0.2f, 0.6f, 0.75f};
    for (int i = 0; i < 3; ++i) {
        FaceObservation f;
        f.bbox = {0.1f * static_cast<float>(i), 0.2f, 0.1f, 0.15f};
        f.confidence = 0.91f;
        for (int p = 0; p < 5; ++p)
            f.landmarks[p] = {0.1f * static_cast<float>(i) + 0.02f * static_cast<float>(p), 0.25f};
        f.right_eye_open = 0.9f;
        f.left_eye_open = 0.85f;
        f.sharpness = 120.5f;
        f.area_ratio = 0.015f;
        if (i == 0) {
            f.mesh_presence = 0.99f;
            f.pose = HeadPose{-12.5f, 3.25f, 179.5f, 0.3f};
            f.expression = FaceExpression{0.1f, 0.12f, std::nullopt, 0.2f, 0.7f, 0.05f};
            f.skin_luma = 0.62f;
            f.skin_clipped = 0.001f;
            f.body_hash = 0xF0E1D2C3B4A59687u;
        }
        m.faces.push_back(f);
    }
    m.aesthetic = 5.25f;
    m.edge = 1440;
    return m;
}

} // namespace kesta::cull::testing
