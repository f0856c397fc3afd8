/*
 * Reads font files with FreeType and looks up installed fonts through fontconfig. font_faces lists
 * the faces that open in a block of font bytes, and FontFace::open turns one of these references
 * and a pixel size into a face that gives names, metrics and glyph bitmaps. The font bytes are
 * shared, not copied, and live as long as a reference or face holds them. FontFace results come in
 * two units: pixels at the opened size, and the font's own design units. A fake font system with
 * set answers records the calls made to it.
 */
#include "kesta/platform/fonts.hpp"

#include "kesta/base/utf8.hpp"

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include FT_SFNT_NAMES_H

#include <unicode/ucnv.h>

#include <algorithm>
#include <cmath>

namespace kesta::platform {
namespace {

struct Library {
    FT_Library p = nullptr;
    // A failed start leaves p null, which users of the type must check before opening a face.
    Library() {
        if (FT_Init_FreeType(&p) != 0)
            p = nullptr;
    }
    ~Library() {
        if (p)
            FT_Done_FreeType(p);
    }
};

struct Face {
    FT_Face p = nullptr;
    ~Face() {
        if (p)
            FT_Done_Face(p);
    }
};

// Opens one face of the bytes on `lib`; null on failure.
FT_Face open_face(FT_Library lib, const std::vector<std::uint8_t>& data, FT_Long index) {
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(lib, data.data(), static_cast<FT_Long>(data.size()), index, &face) != 0)
        return nullptr;
    return face;
}

std::string utf16be_to_utf8(const FT_Byte* s, FT_UInt len) {
    std::string out;
    // A lone surrogate becomes U+FFFD and an odd last byte is dropped. After a high surrogate
    // without its partner, the next unit is decoded by itself, so no valid character is lost.
    for (FT_UInt i = 0; i + 1 < len; i += 2) {
        char32_t u = static_cast<char32_t>(s[i] << 8 | s[i + 1]);
        if (u >= 0xD800 && u <= 0xDBFF && i + 3 < len) {
            const char32_t lo = static_cast<char32_t>(s[i + 2] << 8 | s[i + 3]);
            if (lo >= 0xDC00 && lo <= 0xDFFF) {
                // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i
                // skips the low half.
                u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                i += 2;
            } else {
                u = 0xFFFD;
            }
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            u = 0xFFFD;
        }
        kesta::utf8::append(out, u);
    }
    return out;
}

std::string mac_roman_to_utf8(const FT_Byte* s, FT_UInt len) {
    UErrorCode err = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> conv(ucnv_open("macintosh", &err), ucnv_close);
    if (U_FAILURE(err) || !conv)
        return {};
    // Two units per byte and one for the terminating NUL.
    std::u16string units(static_cast<std::size_t>(len) * 2 + 1, u'\0');
    const int32_t n = ucnv_toUChars(conv.get(), units.data(), static_cast<int32_t>(units.size()),
                                    reinterpret_cast<const char*>(s), static_cast<int32_t>(len), &err);
    if (U_FAILURE(err))
        return {};
    std::string out;
    for (int32_t i = 0; i < n; ++i) {
        char32_t u = units[static_cast<std::size_t>(i)];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
            // The low half isn't checked, because ICU writes surrogates in pairs.
            u = 0x10000 + ((u - 0xD800) << 10) + (units[static_cast<std::size_t>(i + 1)] - 0xDC00);
            ++i;
        }
        kesta::utf8::append(out, u);
    }
    return out;
}

bool windows_unicode(const FT_SfntName& n) {
    // Both encodings hold UTF-16BE text, so one decoder serves them.
    return n.platform_id == 3 && (n.encoding_id == 1 || n.encoding_id == 10);
}

// The entry of one name ID, in the order of preference of FontFace::name.
std::optional<std::string> sfnt_name(FT_Face face, FT_UShort id) {
    const FT_UInt count = FT_Get_Sfnt_Name_Count(face);
    // Each pass goes through the whole table, so preference beats table order: a 0x0409 entry at
    // index 5 wins over a Windows entry in another language at index 0. The first hit is returned
    // even if its text is empty.
    for (int pass = 0; pass < 3; ++pass) {
        for (FT_UInt i = 0; i < count; ++i) {
            FT_SfntName n;
            if (FT_Get_Sfnt_Name(face, i, &n) != 0 || n.name_id != id)
                continue;
            if (pass == 0 && windows_unicode(n) && n.language_id == 0x0409)
                return utf16be_to_utf8(n.string, n.string_len);
            if (pass == 1 && windows_unicode(n))
                return utf16be_to_utf8(n.string, n.string_len);
            if (pass == 2 && n.platform_id == 1 && n.encoding_id == 0 && n.language_id == 0)
                return mac_roman_to_utf8(n.string, n.string_len);
        }
    }
    return std::nullopt;
}

struct FcFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
    void operator()(FcObjectSet* p) const { FcObjectSetDestroy(p); }
    void operator()(FcFontSet* p) const { FcFontSetDestroy(p); }
};

class FontconfigFonts final : public FontSystem {
public:
    std::set<std::string> installed_postscript_names() const override {
        std::set<std::string> names;
        // An empty pattern matches every font, and the object set limits the answer to the
        // PostScript name. Fonts without one are left out, duplicates merge in the set.
        std::unique_ptr<FcPattern, FcFree> pat(FcPatternCreate());
        std::unique_ptr<FcObjectSet, FcFree> os(FcObjectSetBuild(FC_POSTSCRIPT_NAME, nullptr));
        if (!pat || !os)
            return names;
        std::unique_ptr<FcFontSet, FcFree> set(FcFontList(nullptr, pat.get(), os.get()));
        if (!set)
            return names;
        for (int i = 0; i < set->nfont; ++i) {
            FcChar8* s = nullptr;
            if (FcPatternGetString(set->fonts[i], FC_POSTSCRIPT_NAME, 0, &s) == FcResultMatch && s)
                names.emplace(reinterpret_cast<const char*>(s));
        }
        return names;
    }

    std::optional<std::string> match_postscript_name(const std::string& name) const override {
        std::unique_ptr<FcPattern, FcFree> pat(FcPatternCreate());
        if (!pat || !FcPatternAddString(pat.get(), FC_POSTSCRIPT_NAME,
                                        reinterpret_cast<const FcChar8*>(name.c_str())))
            return std::nullopt;
        // FcFontMatch expects both substitutions to have been made on the pattern, in this order.
        FcConfigSubstitute(nullptr, pat.get(), FcMatchPattern);
        FcDefaultSubstitute(pat.get());
        FcResult result = FcResultNoMatch;
        // Gives the closest font, not necessarily the one asked for. Callers have to compare the
        // returned name with theirs to know whether it is a real match.
        std::unique_ptr<FcPattern, FcFree> match(FcFontMatch(nullptr, pat.get(), &result));
        if (!match)
            return std::nullopt;
        FcChar8* s = nullptr;
        if (FcPatternGetString(match.get(), FC_POSTSCRIPT_NAME, 0, &s) != FcResultMatch || !s)
            return std::nullopt;
        // The string belongs to the pattern, so it is copied before match frees it.
        return std::string(reinterpret_cast<const char*>(s));
    }
};

} // namespace

std::vector<FontFaceRef> font_faces(std::shared_ptr<const std::vector<std::uint8_t>> data) {
    std::vector<FontFaceRef> out;
    if (!data || data->empty())
        return out;
    Library lib;
    if (!lib.p)
        return out;
    FT_Long count = 0;
    {
        Face probe;
        // Index -1 opens no particular face; FreeType just checks the format and fills in
        // num_faces.
        probe.p = open_face(lib.p, *data, -1);
        if (!probe.p)
            return out;
        count = std::min<FT_Long>(probe.p->num_faces, 65536);
    }
    for (FT_Long i = 0; i < count; ++i) {
        Face f;
        f.p = open_face(lib.p, *data, i);
        // Faces that fail to open are left out, so an entry's position can differ from its index:
        // if face 1 of 3 fails, the list holds indices 0 and 2.
        if (f.p)
            out.push_back({data, static_cast<int>(i)});
    }
    return out;
}

// The order of the members matters. They are destroyed from last to first, so the face goes before
// its library, and both go before the bytes.
struct FontFace::Impl {
    std::shared_ptr<const std::vector<std::uint8_t>> data; // FreeType reads from it for the face's life
    Library lib;
    Face face;
    double size = 0;
};

FontFace::FontFace(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
FontFace::~FontFace() = default;

std::unique_ptr<FontFace> FontFace::open(const FontFaceRef& ref, double size_px) {
    // Written as !(size_px > 0) so that NaN is refused too.
    if (!ref.data || !(size_px > 0) || !std::isfinite(size_px))
        return nullptr;
    auto impl = std::make_unique<Impl>();
    impl->data = ref.data;
    if (!impl->lib.p)
        return nullptr;
    impl->face.p = open_face(impl->lib.p, *impl->data, ref.index);
    if (!impl->face.p)
        return nullptr;
    impl->size = size_px;
    // FreeType takes sizes in 1/64 point, and at 72 dpi a point is a pixel: 12.5 px gives 800.
    // Tiny sizes would round to 0, which FreeType doesn't take as a size, hence the minimum of 1.
    const auto char_size = static_cast<FT_F26Dot6>(std::lround(size_px * 64));
    // A font with bitmap strikes only can refuse a size it doesn't have; its first strike is used
    // then.
    if (FT_Set_Char_Size(impl->face.p, 0, std::max<FT_F26Dot6>(char_size, 1), 72, 72) != 0 &&
        impl->face.p->num_fixed_sizes > 0)
        FT_Select_Size(impl->face.p, 0);
    return std::unique_ptr<FontFace>(new FontFace(std::move(impl)));
}

std::optional<std::string> FontFace::name(FontNameKey key) const {
    FT_Face f = impl_->face.p;
    // Falls back to the second ID when the first is missing or empty. The result can still be
    // empty or absent if the second is.
    auto preferred = [&](FT_UShort first, FT_UShort then) {
        auto v = sfnt_name(f, first);
        return v && !v->empty() ? v : sfnt_name(f, then);
    };
    switch (key) {
    case FontNameKey::Family:
        return preferred(16, 1);
    case FontNameKey::Style:
        return preferred(17, 2);
    case FontNameKey::FullName:
        return sfnt_name(f, 4);
    case FontNameKey::PostScript:
        return sfnt_name(f, 6);
    case FontNameKey::Version:
        return sfnt_name(f, 5);
    case FontNameKey::Designer:
        return sfnt_name(f, 9);
    case FontNameKey::Manufacturer:
        return sfnt_name(f, 8);
    case FontNameKey::Description:
        return sfnt_name(f, 10);
    case FontNameKey::Copyright:
        return sfnt_name(f, 0);
    case FontNameKey::Trademark:
        return sfnt_name(f, 7);
    }
    return std::nullopt;
}

std::uint32_t FontFace::glyph_count() const {
    return static_cast<std::uint32_t>(std::max<FT_Long>(impl_->face.p->num_glyphs, 0));
}

std::uint32_t FontFace::glyph_index(char32_t cp) const {
    // 0 is the font's missing-glyph entry and means that the character has no glyph.
    return FT_Get_Char_Index(impl_->face.p, cp);
}

double FontFace::advance(std::uint32_t glyph) const {
    FT_Fixed adv = 0;
    // Unhinted, so the width keeps its fraction. It comes in 16.16 fixed point: 491520 / 65536 =
    // 7.5 px. A failure gives 0, the same as a glyph without width.
    if (FT_Get_Advance(impl_->face.p, glyph, FT_LOAD_NO_HINTING, &adv) != 0)
        return 0;
    return static_cast<double>(adv) / 65536.0;
}

FontDesignMetrics FontFace::design_metrics() const {
    FT_Face f = impl_->face.p;
    // The descender is negative below the baseline, so the last value is the line gap: height
    // 2450, ascender 1900 and descender -500 leave 2450 - 2400 = 50.
    return {f->units_per_EM, f->ascender, f->descender, f->height - (f->ascender - f->descender)};
}

int FontFace::kerning(std::uint32_t left, std::uint32_t right) const {
    FT_Face f = impl_->face.p;
    FT_Vector v{0, 0};
    // Unscaled, so the result is in design units like design_metrics, not in pixels like advance.
    if (!FT_HAS_KERNING(f) || FT_Get_Kerning(f, left, right, FT_KERNING_UNSCALED, &v) != 0)
        return 0;
    return static_cast<int>(v.x);
}

double FontFace::ascent() const {
    FT_Face f = impl_->face.p;
    // A bitmap-only font has no design units, so the strike's own metrics in 1/64 px are used.
    // Otherwise 1900 units of 2048 at 16 px give 14.84375, without the rounding of FreeType's
    // scaled metrics.
    if (f->units_per_EM == 0)
        return static_cast<double>(f->size->metrics.ascender) / 64.0;
    return f->ascender * impl_->size / f->units_per_EM;
}

double FontFace::descent() const {
    FT_Face f = impl_->face.p;
    if (f->units_per_EM == 0)
        return -static_cast<double>(f->size->metrics.descender) / 64.0;
    // The sign is turned so that a descent below the baseline is positive: -500 of 2048 units at
    // 16 px gives 3.90625.
    return -f->descender * impl_->size / f->units_per_EM;
}

bool FontFace::render(std::uint32_t glyph, double x, double y,
                      const std::function<void(const GlyphCoverage&)>& sink) const {
    // The bound keeps the multiplication by 64 and the later casts to int in range.
    if (!std::isfinite(x) || !std::isfinite(y) || std::abs(x) > 1e8 || std::abs(y) > 1e8)
        return false;
    FT_Face f = impl_->face.p;
    const long px = std::lround(x * 64), py = std::lround(y * 64);
    // Rounds down, also below zero, so that the rest is 0 to 63. For x = -0.25, px is -16, ix is
    // -1 and the rest is -16 + 64 = 48, a shift of 48/64 px from pixel -1.
    const long ix = px >= 0 ? px / 64 : -((-px + 63) / 64);
    const long iy = py >= 0 ? py / 64 : -((-py + 63) / 64);
    // FreeType's y axis points up: an origin lower on the page is a negative shift.
    FT_Vector delta{px - ix * 64, -(py - iy * 64)};
    FT_Set_Transform(f, nullptr, &delta);
    const FT_Error err = FT_Load_Glyph(f, glyph, FT_LOAD_NO_HINTING | FT_LOAD_RENDER);
    // Reset before the error check, or a failed load would leave the shift on the face for later
    // loads. Loading also replaces the face's one glyph slot, so a FontFace can't be drawn from
    // two threads at once, even though render is const.
    FT_Set_Transform(f, nullptr, nullptr);
    if (err != 0)
        return false;
    const FT_Bitmap& bm = f->glyph->bitmap;
    GlyphCoverage cov;
    cov.left = static_cast<int>(ix) + f->glyph->bitmap_left;
    // bitmap_top counts upwards from the origin while page rows count down, hence the minus:
    // origin row 20 and a top of 12 give row 8.
    cov.top = static_cast<int>(iy) - f->glyph->bitmap_top;
    cov.width = bm.width;
    cov.rows = bm.rows;
    // A blank glyph such as a space is a success, but sink isn't called for it.
    if (bm.rows == 0 || bm.width == 0)
        return true;
    std::vector<std::uint8_t> expanded;
    if (bm.pixel_mode == FT_PIXEL_MODE_GRAY) {
        const int stride = std::abs(bm.pitch);
        // With a negative pitch the top row is last in memory. For 4 rows and a pitch of -8 the
        // buffer starts at byte 24, and adding the pitch leads down the glyph.
        cov.buffer =
            bm.pitch >= 0 ? bm.buffer : bm.buffer + static_cast<std::ptrdiff_t>(bm.rows - 1) * stride;
        cov.pitch = bm.pitch;
    } else if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
        expanded.resize(std::size_t{bm.width} * bm.rows);
        const int stride = std::abs(bm.pitch);
        for (unsigned r = 0; r < bm.rows; ++r) {
            const unsigned src_row = bm.pitch >= 0 ? r : bm.rows - 1 - r;
            const std::uint8_t* row = bm.buffer + static_cast<std::ptrdiff_t>(src_row) * stride;
            // One bit per pixel, highest bit first: column 10 is in byte 1 under the mask 0x20.
            // Rows are written top first, whatever the source order.
            for (unsigned c = 0; c < bm.width; ++c)
                expanded[std::size_t{r} * bm.width + c] = (row[c >> 3] & (0x80 >> (c & 7))) ? 255 : 0;
        }
        cov.buffer = expanded.data();
        cov.pitch = static_cast<int>(bm.width);
    } else {
        return false;
    }
    // The buffer lies in the glyph slot or in the local vector, so sink must use or copy it before
    // it returns.
    sink(cov);
    return true;
}

const FontSystem& fontconfig_fonts() {
    static const FontconfigFonts fonts;
    return fonts;
}

std::set<std::string> FakeFontSystem::installed_postscript_names() const {
    std::lock_guard lock(mu_);
    calls_.push_back("list");
    return installed;
}

std::optional<std::string> FakeFontSystem::match_postscript_name(const std::string& name) const {
    {
        std::lock_guard lock(mu_);
        calls_.push_back("match " + name);
    }
    // Like the real lookup, this answers with another font's name when nothing fits. A name in
    // matchable alone is found here but not listed as installed.
    if (installed.contains(name) || matchable.contains(name))
        return name;
    return std::string("FallbackSans");
}

std::vector<std::string> FakeFontSystem::calls() const {
    std::lock_guard lock(mu_);
    return calls_;
}

int FakeFontSystem::list_calls() const {
    std::lock_guard lock(mu_);
    // Lookups are recorded with "match " in front, so a font named "list" can't be counted here.
    return static_cast<int>(std::count(calls_.begin(), calls_.end(), "list"));
}

} // namespace kesta::platform
