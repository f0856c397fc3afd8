#pragma once
// Font files through FreeType, and the installed fonts through fontconfig. Each FontFace has its own
// FreeType library, because FreeType libraries are not shared between threads.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::platform {

// One face of a font file: the file's bytes, shared by all its faces, and the face's index.
struct FontFaceRef {
    std::shared_ptr<const std::vector<std::uint8_t>> data;
    int index = 0;
};

// One reference per face the bytes hold (a collection has several; WOFF and WOFF2 are unpacked);
// empty when FreeType reads no face.
std::vector<FontFaceRef> font_faces(std::shared_ptr<const std::vector<std::uint8_t>> data);

enum class FontNameKey {
    Family,
    Style,
    FullName,
    PostScript,
    Version,
    Designer,
    Manufacturer,
    Description,
    Copyright,
    Trademark,
};

// A rendered glyph's anti-aliased coverage: 8-bit rows, its top-left corner at (left, top) in the
// target's pixel grid.
struct GlyphCoverage {
    int left = 0;
    int top = 0;
    std::uint32_t width = 0;
    std::uint32_t rows = 0;
    int pitch = 0;
    const std::uint8_t* buffer = nullptr;
};

// What the face declares, in font units: ascender and descender (negative below the baseline)
// and the line gap.
struct FontDesignMetrics {
    int units_per_em = 0;
    int ascender = 0;
    int descender = 0;
    int line_gap = 0;
};

class FontFace {
public:
    // The face at a size in pixels; null when FreeType cannot open it.
    static std::unique_ptr<FontFace> open(const FontFaceRef& ref, double size_px);
    ~FontFace();
    FontFace(const FontFace&) = delete;
    FontFace& operator=(const FontFace&) = delete;

    // The text of the `name` table entry, untrimmed: the Windows Unicode English (US) entry, then
    // any Windows Unicode entry, then the Macintosh Roman English one. Family prefers ID 16 to 1,
    // style ID 17 to 2.
    std::optional<std::string> name(FontNameKey key) const;
    std::uint32_t glyph_count() const;
    // 0 when the face has no glyph for the code point.
    std::uint32_t glyph_index(char32_t cp) const;
    // Unhinted horizontal advance in pixels.
    double advance(std::uint32_t glyph) const;
    FontDesignMetrics design_metrics() const;
    // The legacy `kern` table's adjustment from glyph `left` to `right`, in font units; 0 when
    // the face has no such table (other positioning data is not read).
    int kerning(std::uint32_t left, std::uint32_t right) const;
    // Distances from the baseline in pixels, both positive for ordinary fonts.
    double ascent() const;
    double descent() const;
    // Renders the glyph anti-aliased with its origin at (x, y) in pixels, y downwards, the
    // fractional part kept (26.6); the sink sees its coverage. False when it cannot be rendered.
    bool render(std::uint32_t glyph, double x, double y,
                const std::function<void(const GlyphCoverage&)>& sink) const;

private:
    struct Impl;
    explicit FontFace(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

// What the system knows about installed fonts.
class FontSystem {
public:
    virtual ~FontSystem() = default;
    // Every installed font's PostScript name.
    virtual std::set<std::string> installed_postscript_names() const = 0;
    // The PostScript name of the font the system picks when asked for `name`.
    virtual std::optional<std::string> match_postscript_name(const std::string& name) const = 0;
};

// fontconfig: FcFontList of FC_POSTSCRIPT_NAME, FcFontMatch on a PostScript name.
const FontSystem& fontconfig_fonts();

// In memory, with a log of the calls ("list" and "match <name>").
class FakeFontSystem final : public FontSystem {
public:
    std::set<std::string> installed;
    // Names that a match finds although the list leaves them out.
    std::set<std::string> matchable;

    std::set<std::string> installed_postscript_names() const override;
    std::optional<std::string> match_postscript_name(const std::string& name) const override;
    std::vector<std::string> calls() const;
    int list_calls() const;

private:
    mutable std::mutex mu_;
    mutable std::vector<std::string> calls_;
};

} // namespace kesta::platform
