#pragma once
// Font files: loading with size limits, their faces, the names and facts the inspector shows, and
// text measured and drawn into an RGBA bitmap through the Painter interface.
#include "kesta/base/json_record.hpp"
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/platform/fonts.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kesta::decode::font {

using Descriptor = platform::FontFaceRef;
using Face = platform::FontFace;
using NameKey = platform::FontNameKey;

inline constexpr std::uint64_t kMaxFontBytes = 134'217'728; // 128 MiB

// The whole file: Corrupt "font: empty or too small" when not a regular file or under 12 bytes;
// Unsupported "font: {} MB is too large" above 128 MiB, checked before reading.
Result<std::vector<std::uint8_t>, DecodeError> read_font_file(const std::filesystem::path& path);

// One descriptor per face (collections have several); none is Corrupt "font: CoreText cannot read
// this file".
Result<std::vector<Descriptor>, DecodeError> descriptors_from_data(std::vector<std::uint8_t> bytes);
// read_font_file, then descriptors_from_data; either's error.
Result<std::vector<Descriptor>, DecodeError> descriptors_of(const std::filesystem::path& path);

// A name of the face, trimmed of white space and NUL at both ends; absent when nothing is left.
std::optional<std::string> font_name(const Face& face, NameKey key);

struct Glyphs {
    std::vector<std::uint32_t> glyphs; // one per character, 0 for a missing one
    bool all_found = true;
};
Glyphs glyphs_for(const Face& face, std::string_view text);

struct FontInfo {
    std::optional<std::string> family;
    std::optional<std::string> style;
    std::optional<std::string> full_name;
    std::optional<std::string> postscript_name;
    std::optional<std::string> version;
    std::optional<std::string> designer;
    std::optional<std::string> manufacturer;
    std::optional<std::string> description;
    std::optional<std::string> copyright;
    std::optional<std::string> trademark;
    std::uint32_t glyphs = 0;
    std::uint32_t faces = 0;
    bool vietnamese = false;
    std::optional<bool> installed;

    bool operator==(const FontInfo&) const = default;
};

// The process-wide set of installed PostScript names, rebuilt when it is missing or 30 seconds old
// or older by its monotonic clock. The set is handed out by shared reference, so lookups run
// outside the lock and a reader may keep a set that a later caller replaces.
class InstalledFonts {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;
    static constexpr std::chrono::seconds kMaxAge{30};

    explicit InstalledFonts(
        const platform::FontSystem& system, Clock clock = [] { return std::chrono::steady_clock::now(); });

    // The one the application uses: fontconfig and the steady clock.
    static InstalledFonts& shared();

    // False for a name starting with "." without asking the system; otherwise in the set, or the
    // font the system finds by that name reads back the same PostScript name.
    bool is_installed(const std::string& postscript_name);

private:
    std::shared_ptr<const std::set<std::string>> names();

    const platform::FontSystem& system_;
    Clock clock_;
    std::mutex mu_;
    std::shared_ptr<const std::set<std::string>> names_;
    std::chrono::steady_clock::time_point built_{};
};

// The 134 Vietnamese letters a face must have for `vietnamese`.
extern const std::string_view kVietnameseLetters;

Result<FontInfo, DecodeError> font_info(const std::filesystem::path& path);
Result<FontInfo, DecodeError> font_info(const std::filesystem::path& path, InstalledFonts& installed);

// A text drawing surface. Sizes are pixels.
class Painter {
public:
    virtual ~Painter() = default;
    // Whether the font has a glyph for every character of the text.
    virtual bool has(std::string_view text) = 0;
    // One line with its baseline starting at (x, y), y measured downwards from the top edge.
    virtual Result<void, DecodeError> draw(std::string_view text, double size, double x, double y) = 0;
    // The advance width of the text.
    virtual double width(std::string_view text, double size) = 0;
    // (ascent, descent), both positive distances from the baseline.
    virtual std::pair<double, double> metrics(double size) = 0;
};

struct Rgba {
    std::uint8_t r = 0, g = 0, b = 0, a = 255;
};

// Draws a face into the caller's RGBA bitmap (rows from the top, 4 bytes a pixel, no padding),
// blending the glyphs' anti-aliased coverage with the fill colour. The descriptor and the bitmap
// must outlive the canvas; a canvas belongs to one thread.
class Canvas final : public Painter {
public:
    Canvas(const Descriptor& face, std::uint8_t* rgba, std::uint32_t width, std::uint32_t height, Rgba fill);

    bool has(std::string_view text) override;
    Result<void, DecodeError> draw(std::string_view text, double size, double x, double y) override;
    double width(std::string_view text, double size) override;
    std::pair<double, double> metrics(double size) override;

private:
    const Descriptor& face_;
    std::uint8_t* rgba_;
    std::uint32_t width_;
    std::uint32_t height_;
    Rgba fill_;
};

} // namespace kesta::decode::font

template <>
struct kesta::json::Record<kesta::decode::font::FontInfo> {
    using T = kesta::decode::font::FontInfo;
    static constexpr std::string_view name = "FontInfo";
    static constexpr auto fields = StaticList{
        opt("family", &T::family).omit_none(),
        opt("style", &T::style).omit_none(),
        opt("fullName", &T::full_name).omit_none(),
        opt("postscriptName", &T::postscript_name).omit_none(),
        opt("version", &T::version).omit_none(),
        opt("designer", &T::designer).omit_none(),
        opt("manufacturer", &T::manufacturer).omit_none(),
        opt("description", &T::description).omit_none(),
        opt("copyright", &T::copyright).omit_none(),
        opt("trademark", &T::trademark).omit_none(),
        req("glyphs", &T::glyphs),
        req("faces", &T::faces),
        req("vietnamese", &T::vietnamese),
        opt("installed", &T::installed).omit_none(),
    };
};
