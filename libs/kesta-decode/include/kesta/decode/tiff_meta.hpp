#pragma once
// One bounded walk over the IFDs of a TIFF structure (a TIFF or raw file, or an Exif block) that
// gathers the photo metadata and the byte ranges of embedded JPEG previews. Damaged inner
// structures only leave fields unset.
#include "kesta/decode/source.hpp"
#include "kesta/decode/tiff.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kesta::decode {

// A byte range that may hold an embedded JPEG.
struct Candidate {
    std::uint64_t offset = 0; // absolute
    std::uint64_t length = 0;
    friend bool operator==(const Candidate&, const Candidate&) = default;
};

using Size2 = std::pair<std::uint32_t, std::uint32_t>; // (width, height)

struct TiffMeta {
    // The first usable value met during the walk wins.
    std::optional<std::pair<std::int64_t, std::int64_t>> exposure_time; // both parts > 0
    std::optional<double> f_number;
    std::optional<double> focal_length;
    std::optional<std::string> make;
    std::optional<std::string> model;
    std::optional<std::string> date_time;
    std::optional<std::string> date_time_original;
    std::optional<std::string> offset_time_original;
    std::optional<std::string> subsec_time_original;
    std::optional<std::string> lens_make;
    std::optional<std::string> lens_model;
    std::optional<std::string> body_serial;
    std::optional<std::string> interop_index;
    std::optional<std::uint32_t> iso;
    std::optional<std::uint32_t> pixel_x;
    std::optional<std::uint32_t> pixel_y;
    std::optional<std::uint32_t> color_space;
    std::optional<std::uint16_t> orientation; // 1 to 8
    std::optional<std::uint8_t> rating;       // 0 to 5

    std::vector<Candidate> candidates; // distinct offsets, in order of discovery
    std::optional<Size2> ifd0_size;
    std::optional<Size2> main_size; // the largest full-resolution image
    std::optional<Size2> crop_size; // DefaultCropSize of the IFD that gave main_size
};

// Walks the TIFF structure whose header starts at the absolute offset. Absent when there is no
// header there or not even the first IFD can be read.
std::optional<TiffMeta> read_tiff_meta(const Source& source, std::uint64_t offset);

// The fields one IFD0 or one Exif IFD gives, into `meta` where still unset (CR3 keeps them in
// boxes of their own).
void take_ifd0(TiffMeta& meta, const tiff::Ifd& ifd);
void take_exif_ifd(TiffMeta& meta, const tiff::Ifd& ifd);

} // namespace kesta::decode
