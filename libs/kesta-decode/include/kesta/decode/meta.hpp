#pragma once
// The photo facts of one file read from its headers only, never its pixels: camera, lens,
// exposure, capture time, displayed size, orientation and the camera's star rating.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/imageio.hpp"
#include "kesta/decode/tiff_meta.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::decode {

// A text the file does not give is absent, never empty.
struct Meta {
    std::optional<std::string> make;
    std::optional<std::string> model;
    std::optional<std::string> lens;
    std::optional<std::string> exposure; // "1/250", "0.5s", "2s"
    std::optional<std::string> taken_at; // "2024-05-01T10:20:30", with "+07:00" when the file says
    std::optional<std::string> serial;
    std::optional<std::uint32_t> iso;
    std::optional<float> f_number; // to the nearest tenth
    std::optional<float> focal_mm; // to the nearest tenth
    std::optional<std::uint16_t> subsec_ms;
    // As displayed (swapped for orientations 5 to 8); 0 and 0 when the header gives no size.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::uint8_t> rating;
    std::uint16_t orientation = 1;

    friend bool operator==(const Meta&, const Meta&) = default;
};

// Chooses the route by the file's kind. Unsupported "audio has no image metadata", "font has no
// image metadata", "unknown file type", "no size in this file's header"; Corrupt "bad TIFF",
// "PSD: header truncated", "HEIF: no EXIF and no readable image header"; Io for a file that cannot
// be opened or read; Decode with the image decoder's text for a damaged header.
Result<Meta, DecodeError> read_meta(const std::string& path);
// The same, with the system image decoder's size probe (HEIF files without a sized EXIF block)
// going through `bridge`.
Result<Meta, DecodeError> read_meta(const std::string& path, const imageio::Context& bridge);

// The record, a displayed size before orientation and, for raw files, the orientation the
// container scan settled on.
Meta build_meta(const TiffMeta& record, std::optional<Size2> size, std::optional<std::uint16_t> orientation);

// "YYYY:MM:DD HH:MM:SS" as "YYYY-MM-DDTHH:MM:SS", with an offset of the form "+07:00" appended;
// nothing for a text that is too short, holds a non-digit in a number or has the year 0000.
std::optional<std::string> format_capture_time(std::string_view text, std::optional<std::string_view> offset);

// The EXIF block (a TIFF structure) of a PNG ("eXIf"), WebP ("EXIF") or HEIF ("Exif" item) file,
// walked from its start; nothing for any failure or another container.
std::optional<TiffMeta> read_container_exif(const std::string& path);

// The bytes of a HEIF file's "Exif" item from its TIFF header on; nothing for any failure.
std::optional<std::vector<std::uint8_t>> heif_exif_block(const std::string& path);

} // namespace kesta::decode
