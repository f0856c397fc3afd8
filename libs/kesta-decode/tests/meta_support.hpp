#pragma once
// The one set of capture facts the metadata tests write with exiftool, and what read_meta must
// make of it in every container.
#include "kesta/decode/meta.hpp"
#include "jpeg_support.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace kesta::decode::testing {

// ExposureTime 1/250, FNumber 2.8, ISO 400, FocalLength 35, the capture time with its offset and
// subseconds, Orientation 6, lens and body serial, and any further tags.
inline void tag_capture(const std::filesystem::path& file, std::vector<std::string> extra = {}) {
    std::vector<std::string> args = {"exiftool", "-q", "-overwrite_original", "-ExposureTime=1/250", "-FNumber=2.8",
                                     "-ISO=400", "-FocalLength=35", "-DateTimeOriginal=2024:05:01 10:20:30",
                                     "-OffsetTimeOriginal=+07:00", "-SubSecTimeOriginal=5", "-Orientation#=6",
                                     "-LensModel=RF24-70mm", "-SerialNumber=0123"};
    args.insert(args.end(), extra.begin(), extra.end());
    args.push_back(file.string());
    auto run = run_tool(args);
    ASSERT_EQ(run.status, 0) << run.err;
}

inline void expect_capture(const Meta& m, const std::string& where) {
    EXPECT_EQ(m.exposure, "1/250") << where;
    EXPECT_EQ(m.f_number, 2.8f) << where;
    EXPECT_EQ(m.iso, 400u) << where;
    EXPECT_EQ(m.focal_mm, 35.0f) << where;
    EXPECT_EQ(m.taken_at, "2024-05-01T10:20:30+07:00") << where;
    EXPECT_EQ(m.subsec_ms, 500) << where;
    EXPECT_EQ(m.orientation, 6) << where;
    EXPECT_EQ(m.lens, "RF24-70mm") << where;
    EXPECT_EQ(m.serial, "0123") << where;
}

} // namespace kesta::decode::testing
