#pragma once
// Develop (raw conversion) settings that other editors keep for a picture: read from embedded XMP,
// XMP sidecars or Capture One settings files, classified, summarised for the inspector and
// exported as a preset for the same editor. Reading never writes and never touches the library.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace kesta::core::develop {

enum class DevelopSource : std::uint8_t { Lightroom = 0, CaptureOne = 1 };
// "Lightroom" or "CaptureOne": the display name and the JSON form.
std::string_view source_name(DevelopSource source);

enum class DevelopCategory : std::uint8_t {
    process,
    tone,
    whiteBalance,
    color,
    curve,
    presence,
    sharpenNoise,
    grainVignette,
    blackWhite,
    crop,
    rotation,
    flip,
    geometry,
    lensProfile,
    ratingLabel,
    masks,
    icc,
    other,
};

struct SummaryGroup {
    std::string group; // "Tone", "WhiteBalance", "Color", "Curve", "Detail" or "Effects"
    std::vector<std::pair<std::string, std::string>> items;
    friend bool operator==(const SummaryGroup&, const SummaryGroup&) = default;
};

struct DevelopSettings {
    // The sidecar or .cos file; none when the settings were embedded in the picture.
    std::optional<std::filesystem::path> origin;
    // Keys in byte order; the first occurrence in a source wins.
    std::map<std::string, std::string> settings;
    DevelopSource source = DevelopSource::Lightroom;

    std::vector<SummaryGroup> summary() const;
    friend bool operator==(const DevelopSettings&, const DevelopSettings&) = default;
};

// The options of a preset export: the XMP preset's group and one flag per exported category.
struct ExportOpts {
    std::string preset_group = "Zelvik";
    bool tone = true;
    bool white_balance = true;
    bool color = true;
    bool curve = true;
    bool presence = true;
    bool grain_vignette = true;
    bool black_white = true;
    bool sharpen_noise = false;
    bool crop = false;
    bool rotation = false;
    bool flip = false;
    bool geometry = false;
    bool lens_profile = false;
    bool rating_label = false;
    bool masks = false;
    bool icc = false;

    // The defaults carry a picture's look and leave out what belongs to that picture alone.
    // (`default` itself is a keyword.)
    static ExportOpts defaults() { return {}; }
    friend bool operator==(const ExportOpts&, const ExportOpts&) = default;
};

// The picture's settings from the first source that has any: embedded packets, then the
// sidecars, then Capture One. Only a path whose last component is no file name fails.
Result<std::optional<DevelopSettings>, CoreError> read_develop(const std::filesystem::path& path);

DevelopCategory category_of(DevelopSource source, std::string_view key);
DevelopCategory lr_category(std::string_view key);

inline constexpr std::size_t kMaxTextBytes = 16 * 1024 * 1024;
// The whole file; a file over 16 MiB is an Io error of the invalid-data kind.
Result<std::string, CoreError> read_capped(const std::filesystem::path& path);
// read_capped as text with invalid UTF-8 replaced; none on any failure.
std::optional<std::string> read_text(const std::filesystem::path& path);

// One tag of the lenient scanner; name and attributes view the scanned text.
struct DevelopTag {
    std::string_view name;
    std::string_view attrs;
    bool closing = false;
    bool self_closing = false;
    std::size_t start = 0; // offset of "<"
    std::size_t end = 0;   // offset just after ">"
};
// Never fails: an unterminated construct ends the scan with the tags found so far.
std::vector<DevelopTag> scan_tags(std::string_view text);
// (name, entity-decoded value) pairs of an attribute text; empty names are dropped.
std::vector<std::pair<std::string_view, std::string>> split_attrs(std::string_view attrs);
std::string decode_entities(std::string_view text);
// The Camera Raw settings ("crs:" elements and attributes) of an XMP text.
std::map<std::string, std::string> xmp_develop_settings(std::string_view text);
// The E elements inside SL/DL of a Capture One settings text.
std::map<std::string, std::string> cos_settings(std::string_view text);

// Export.

// The settings (in key order) whose category passes: process always, other never, the rest by flag.
std::vector<std::pair<std::string, std::string>> kept_settings(const DevelopSettings& settings,
                                                               const ExportOpts& opts);
Result<std::string, CoreError> to_costyle(const DevelopSettings& settings, std::string_view name,
                                          const ExportOpts& opts);
// Settings whose key is no plain XML name are left out: keys come from outside files.
Result<std::string, CoreError> to_lr_preset(const DevelopSettings& settings, std::string_view name,
                                            const ExportOpts& opts);
// "Zelvik Kesta" when one of the folder's first 2000 entries is an XMP preset of that group,
// else "Zelvik". Never fails.
std::string preset_group_for(const std::filesystem::path& folder);

// Creates `file_name` (cleaned) in `folder` under a free name and writes `contents`; never
// replaces a file, and removes its own file when the write fails.
Result<std::filesystem::path, CoreError> write_new(const std::filesystem::path& folder,
                                                   std::string_view file_name, std::string_view contents);
// write_new with the write call given: tests inject failures through it.
using WriteCall = ssize_t (*)(int fd, const void* data, std::size_t size);
Result<std::filesystem::path, CoreError> write_new_with(const std::filesystem::path& folder,
                                                        std::string_view file_name, std::string_view contents,
                                                        WriteCall write_call);
// The name with the nine reserved characters and controls made "_", white space trimmed and
// leading and trailing dots removed.
std::string clean_file_name(std::string_view name);

// A fresh version-4 UUID in upper case.
std::string new_uuid(std::string_view name);
std::string escape_xml(std::string_view text);

} // namespace kesta::core::develop
