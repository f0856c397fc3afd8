#pragma once
// Sorting files into kinds by their name alone; the dispatcher's routing table is indexed by the
// numeric values, so their order is fixed.
#include <cstdint>
#include <string_view>

namespace kesta::decode {

enum class FileKind : std::uint8_t {
    Raw = 0,
    Jpeg = 1,
    Heif = 2,
    Png = 3,
    Tiff = 4,
    Webp = 5,
    Gif = 6,
    Bmp = 7,
    Psd = 8,
    Exr = 9,
    Hdr = 10,
    Pdf = 11,
    Video = 12,
    Audio = 13,
    Font = 14,
    Other = 15,
};

inline constexpr int kFileKindCount = 16;

// Never fails and never touches the file system.
FileKind file_kind(std::string_view path);

const char* kind_name(FileKind kind);

} // namespace kesta::decode
