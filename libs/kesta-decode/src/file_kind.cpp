#include "kesta/decode/file_kind.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/utf8.hpp"

#include <array>
#include <utility>

namespace kesta::decode {
namespace {

using Entry = std::pair<std::string_view, FileKind>;

constexpr std::array kTable = {
    Entry{"arw", FileKind::Raw},    Entry{"sr2", FileKind::Raw},    Entry{"srf", FileKind::Raw},
    Entry{"cr2", FileKind::Raw},    Entry{"cr3", FileKind::Raw},    Entry{"crw", FileKind::Raw},
    Entry{"nef", FileKind::Raw},    Entry{"nrw", FileKind::Raw},    Entry{"dng", FileKind::Raw},
    Entry{"raf", FileKind::Raw},    Entry{"orf", FileKind::Raw},    Entry{"rw2", FileKind::Raw},
    Entry{"pef", FileKind::Raw},    Entry{"srw", FileKind::Raw},    Entry{"3fr", FileKind::Raw},
    Entry{"fff", FileKind::Raw},    Entry{"iiq", FileKind::Raw},    Entry{"erf", FileKind::Raw},
    Entry{"mef", FileKind::Raw},    Entry{"mos", FileKind::Raw},    Entry{"kdc", FileKind::Raw},
    Entry{"dcr", FileKind::Raw},    Entry{"jpg", FileKind::Jpeg},   Entry{"jpe", FileKind::Jpeg},
    Entry{"jpeg", FileKind::Jpeg},  Entry{"jfif", FileKind::Jpeg},  Entry{"heic", FileKind::Heif},
    Entry{"heif", FileKind::Heif},  Entry{"hif", FileKind::Heif},   Entry{"avif", FileKind::Heif},
    Entry{"png", FileKind::Png},    Entry{"tif", FileKind::Tiff},   Entry{"tiff", FileKind::Tiff},
    Entry{"webp", FileKind::Webp},  Entry{"gif", FileKind::Gif},    Entry{"bmp", FileKind::Bmp},
    Entry{"psd", FileKind::Psd},    Entry{"psb", FileKind::Psd},    Entry{"exr", FileKind::Exr},
    Entry{"hdr", FileKind::Hdr},    Entry{"pdf", FileKind::Pdf},    Entry{"mov", FileKind::Video},
    Entry{"mp4", FileKind::Video},  Entry{"m4v", FileKind::Video},  Entry{"avi", FileKind::Video},
    Entry{"mkv", FileKind::Video},  Entry{"mts", FileKind::Video},  Entry{"m2ts", FileKind::Video},
    Entry{"3gp", FileKind::Video},  Entry{"mxf", FileKind::Video},  Entry{"webm", FileKind::Video},
    Entry{"mp3", FileKind::Audio},  Entry{"wav", FileKind::Audio},  Entry{"aac", FileKind::Audio},
    Entry{"m4a", FileKind::Audio},  Entry{"flac", FileKind::Audio}, Entry{"ttf", FileKind::Font},
    Entry{"otf", FileKind::Font},   Entry{"ttc", FileKind::Font},   Entry{"woff", FileKind::Font},
    Entry{"woff2", FileKind::Font},
};

} // namespace

FileKind file_kind(std::string_view path) {
    while (!path.empty() && path.back() == '/')
        path.remove_suffix(1);
    auto slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..")
        return FileKind::Other;

    auto dot = name.rfind('.');
    // No dot, or only a leading one (a hidden file such as ".heic"): no extension.
    if (dot == std::string_view::npos || dot == 0)
        return FileKind::Other;
    std::string_view ext = name.substr(dot + 1);
    if (ext.size() < 3 || ext.size() > 5 || !kesta::utf8::is_valid(ext))
        return FileKind::Other;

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
    static constexpr const char* names[kFileKindCount] = {
        "Raw", "Jpeg", "Heif", "Png", "Tiff",  "Webp",  "Gif",  "Bmp",
        "Psd", "Exr",  "Hdr",  "Pdf", "Video", "Audio", "Font", "Other",
    };
    auto i = static_cast<std::size_t>(kind);
    return i < kFileKindCount ? names[i] : "Other";
}

} // namespace kesta::decode
