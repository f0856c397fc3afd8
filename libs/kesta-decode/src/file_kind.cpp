/*
 * Sorts files into kinds by the extension in their path alone, without opening them. The last path
 * component is cut out, its extension is checked and lowered into a small buffer, and the result
 * is looked up in a fixed table. Whatever fails a check or is not in the table becomes Other, so
 * there is no error to handle. A second function turns a kind into a printable name.
 */
#include "kesta/decode/file_kind.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/utf8.hpp"

#include <array>
#include <utility>

namespace kesta::decode {
namespace {

using KindEntry = std::pair<std::string_view, FileKind>;

// Keys must be lower case and 3 to 5 bytes long, because file_kind lowers the extension and
// rejects other lengths before it looks here. An entry outside that range would never match.
constexpr std::array kTable = {
    KindEntry{"arw", FileKind::Raw},    KindEntry{"sr2", FileKind::Raw},
    KindEntry{"srf", FileKind::Raw},    KindEntry{"cr2", FileKind::Raw},
    KindEntry{"cr3", FileKind::Raw},    KindEntry{"crw", FileKind::Raw},
    KindEntry{"nef", FileKind::Raw},    KindEntry{"nrw", FileKind::Raw},
    KindEntry{"dng", FileKind::Raw},    KindEntry{"raf", FileKind::Raw},
    KindEntry{"orf", FileKind::Raw},    KindEntry{"rw2", FileKind::Raw},
    KindEntry{"pef", FileKind::Raw},    KindEntry{"srw", FileKind::Raw},
    KindEntry{"3fr", FileKind::Raw},    KindEntry{"fff", FileKind::Raw},
    KindEntry{"iiq", FileKind::Raw},    KindEntry{"erf", FileKind::Raw},
    KindEntry{"mef", FileKind::Raw},    KindEntry{"mos", FileKind::Raw},
    KindEntry{"kdc", FileKind::Raw},    KindEntry{"dcr", FileKind::Raw},
    KindEntry{"jpg", FileKind::Jpeg},   KindEntry{"jpe", FileKind::Jpeg},
    KindEntry{"jpeg", FileKind::Jpeg},  KindEntry{"jfif", FileKind::Jpeg},
    KindEntry{"heic", FileKind::Heif},  KindEntry{"heif", FileKind::Heif},
    KindEntry{"hif", FileKind::Heif},   KindEntry{"avif", FileKind::Heif},
    KindEntry{"png", FileKind::Png},    KindEntry{"tif", FileKind::Tiff},
    KindEntry{"tiff", FileKind::Tiff},  KindEntry{"webp", FileKind::Webp},
    KindEntry{"gif", FileKind::Gif},    KindEntry{"bmp", FileKind::Bmp},
    KindEntry{"psd", FileKind::Psd},    KindEntry{"psb", FileKind::Psd},
    KindEntry{"exr", FileKind::Exr},    KindEntry{"hdr", FileKind::Hdr},
    KindEntry{"pdf", FileKind::Pdf},    KindEntry{"mov", FileKind::Video},
    KindEntry{"mp4", FileKind::Video},  KindEntry{"m4v", FileKind::Video},
    KindEntry{"avi", FileKind::Video},  KindEntry{"mkv", FileKind::Video},
    KindEntry{"mts", FileKind::Video},  KindEntry{"m2ts", FileKind::Video},
    KindEntry{"3gp", FileKind::Video},  KindEntry{"mxf", FileKind::Video},
    KindEntry{"webm", FileKind::Video}, KindEntry{"mp3", FileKind::Audio},
    KindEntry{"wav", FileKind::Audio},  KindEntry{"aac", FileKind::Audio},
    KindEntry{"m4a", FileKind::Audio},  KindEntry{"flac", FileKind::Audio},
    KindEntry{"ttf", FileKind::Font},   KindEntry{"otf", FileKind::Font},
    KindEntry{"ttc", FileKind::Font},   KindEntry{"woff", FileKind::Font},
    KindEntry{"woff2", FileKind::Font},
};

} // namespace

// "/a/b.JPG/" loses its last slash, leaves the name "b.JPG" and the key "jpg", and gives Jpeg.
FileKind file_kind(std::string_view path) {
    // A path made only of slashes ends up empty and is caught by the name check below.
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return FileKind::Other;

    // Only the last dot counts, so "scan.tiff.png" is a Png.
    auto dot = name.rfind('.');
    // No dot, or only a leading one (a hidden file such as ".heic"): no extension.
    if (dot == std::string_view::npos || dot == 0)
        return FileKind::Other;
    // Empty for a name that ends in a dot, which the length check then rejects.
    std::string_view ext = name.substr(dot + 1);
    if (ext.size() < 3 || ext.size() > 5 || !kesta::utf8::is_valid(ext))
        return FileKind::Other;

    // Holds the longest extension let through above and has no terminating zero, so the key
    // carries its length.
    char lower[5];
    for (std::size_t i = 0; i < ext.size(); ++i)
        lower[i] = ascii_lower(ext[i]);
    std::string_view key(lower, ext.size());
    for (const auto& [e, kind] : kTable)
        if (e == key)
            return kind;
    return FileKind::Other;
}

const char* kind_name(FileKind kind) {
    // Indexed by the enum's value, so the names must stay in the order of FileKind.
    static constexpr const char* names[kFileKindCount] = {
        "Raw", "Jpeg", "Heif", "Png", "Tiff",  "Webp",  "Gif",  "Bmp",
        "Psd", "Exr",  "Hdr",  "Pdf", "Video", "Audio", "Font", "Other",
    };
    // A value outside the enum's range, such as one cast from a number, gives "Other" and does not
    // read past the array.
    auto i = static_cast<std::size_t>(kind);
    return i < kFileKindCount ? names[i] : "Other";
}

} // namespace kesta::decode
