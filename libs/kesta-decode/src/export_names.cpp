// Export sizes and target names: pure rules over the options record and the source's name.
#include "kesta/base/ascii.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/decode/export.hpp"
#include "kesta/decode/resize.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace kesta::decode {

// An explicit size wins over max_edge, which is read as a limit on the longer side. A size of 0
// pixels means no rule, and it does not fall back to max_edge.
std::optional<Size> ExportOptions::effective_size() const {
    std::optional<Size> rule = size;
    if (!rule && max_edge)
        rule = Size{SizeMode::MaxLongEdge, *max_edge};
    if (rule && rule->px == 0)
        return std::nullopt;
    return rule;
}

namespace {

} // namespace

// Finds the side the mode governs and scales both sides by px over that side. For 6000x4000 with a
// long edge of at most 1500 the factor is 0.25, giving 1500x1000. The maximum modes only shrink
// and the minimum modes only enlarge; a picture that already meets its rule keeps its size.
std::pair<std::uint32_t, std::uint32_t> target_size(std::uint32_t w, std::uint32_t h, std::uint32_t px,
                                                    std::optional<SizeMode> mode) {
    if (!mode || px == 0 || w == 0 || h == 0)
        return {w, h};
    std::uint32_t f = 0;
    bool fits = false;
    switch (*mode) {
    case SizeMode::MaxWidth: f = w, fits = px >= w; break;
    case SizeMode::MaxHeight: f = h, fits = px >= h; break;
    case SizeMode::MaxLongEdge: f = std::max(w, h), fits = px >= f; break;
    case SizeMode::MaxShortEdge: f = std::min(w, h), fits = px >= f; break;
    case SizeMode::MinWidth: f = w, fits = w >= px; break;
    case SizeMode::MinHeight: f = h, fits = h >= px; break;
    }
    if (fits)
        return {w, h};
    double s = double(px) / double(f);
    if (s > 1) {
        double wd = w, hd = h;
        // Enlarging stops at 20,000 pixels on the longer side or 150 million in all, whichever
        // comes first. For 1000x500 with a minimum width of 30,000 the factor 30 is cut to 20 by
        // the first limit and to about 17.3 by the second.
        s = std::min({s, 20000.0 / std::max(wd, hd), std::sqrt(150'000'000.0 / (wd * hd))});
        // A picture already at or over a limit would shrink here, so it is left as it is.
        if (s <= 1)
            return {w, h};
    }
    double nw = double(w) * s, nh = double(h) * s;
    std::pair<std::uint32_t, std::uint32_t> out{round_side(nw), round_side(nh)};
    // Sets the governed side to exactly px when the scaled value lands within a pixel of it, so
    // that floating-point error can't leave it one off. In the 30,000 example both sides end far
    // from px and keep their computed values.
    bool near = std::abs(double(px) - nw) < 1 || std::abs(double(px) - nh) < 1;
    if (near && (*mode == SizeMode::MaxWidth || *mode == SizeMode::MinWidth))
        out.first = px;
    if (near && (*mode == SizeMode::MaxHeight || *mode == SizeMode::MinHeight))
        out.second = px;
    return out;
}

std::string_view format_extension(ExportFormat format) {
    switch (format) {
    case ExportFormat::Jpeg: return "jpg";
    case ExportFormat::Png: return "png";
    case ExportFormat::Webp: return "webp";
    case ExportFormat::Tiff: return "tif";
    case ExportFormat::Original: break;
    }
    return {};
}

// Replaces $O with the stem and % followed by a run of N with the number, zero-padded to the run's
// length: $O_%NNN with cat and 7 gives cat_007. A longer number is not cut. Other characters are
// copied, and an inserted stem is not scanned again.
std::string rename_stem(std::string_view pattern, std::string_view stem, std::uint32_t number) {
    std::string out;
    for (std::size_t i = 0; i < pattern.size();) {
        char c = pattern[i];
        if (c == '$' && i + 1 < pattern.size() && pattern[i + 1] == 'O') {
            out += stem;
            i += 2;
        } else if (c == '%' && i + 1 < pattern.size() && pattern[i + 1] == 'N') {
            std::size_t end = i + 1;
            while (end < pattern.size() && pattern[end] == 'N')
                ++end;
            // The whole run of N is consumed, but the padding stops at 12 digits.
            std::size_t digits = std::min<std::size_t>(end - i - 1, 12);
            out += fmt::format("{:0{}}", number, digits);
            i = end;
        } else {
            out += c;
            ++i;
        }
    }
    return out;
}

// Turns control characters, slashes, backslashes and colons into underscores, then trims white
// space and leading dots. The result can be empty, which target_name_parts handles.
std::string clean_stem(std::string_view text) {
    std::string cleaned;
    cleaned.reserve(text.size());
    std::size_t pos = 0;
    while (auto cp = utf8::next(text, pos)) {
        bool bad = *cp < 0x20 || (*cp >= 0x7F && *cp <= 0x9F) || *cp == '/' || *cp == ':' || *cp == '\\';
        utf8::append(cleaned, bad ? U'_' : *cp);
    }
    std::string_view s = utf8::trim(cleaned);
    while (!s.empty() && s.front() == '.')
        s.remove_prefix(1);
    // Removing the dots can expose white space, as when a dot and a space come before the name, so
    // it is trimmed again.
    s = utf8::trim(s);
    return std::string(s);
}

std::string sanitize_stem(std::string_view text) {
    std::string whole = clean_stem(text);
    std::string_view s = whole;
    // The limit is 200 bytes, not characters. Each turn drops one whole UTF-8 character by
    // stepping back over its continuation bytes: 201 bytes ending in a three-byte character become
    // 198.
    while (s.size() > 200) {
        std::size_t cut = s.size() - 1;
        while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80)
            --cut;
        s = s.substr(0, cut);
    }
    return std::string(s);
}

// Keeps a name from ending up as photo.JPG.jpg. Case is ignored and at most one suffix goes:
// a.jpg.jpg becomes a.jpg.
std::string strip_repeated_extension(std::string_view stem, std::string_view ext) {
    if (ext.empty())
        return std::string(stem);
    auto strip = [&](std::string_view suffix) {
        // The suffix alone is a hidden file's whole name, not a repeated extension.
        return stem.size() > suffix.size() && ascii_iequals(stem.substr(stem.size() - suffix.size()), suffix);
    };
    std::string dotted = "." + std::string(ext);
    // The longer spellings count as repeats only when the extension is jpg or tif, not the other
    // way round.
    std::string_view alias = ascii_iequals(ext, "jpg") ? ".jpeg" : ascii_iequals(ext, "tif") ? ".tiff" : "";
    for (std::string_view suffix : {std::string_view(dotted), alias})
        if (!suffix.empty() && strip(suffix))
            return std::string(stem.substr(0, stem.size() - suffix.size()));
    return std::string(stem);
}

// Tries the chosen file name, then the source's own stem, then a fixed word, moving on whenever
// cleaning leaves nothing, so the stem is not empty.
TargetName target_name_parts(const std::filesystem::path& source, const ExportOptions& options) {
    const std::string name = source.filename().string();
    std::size_t dot = name.rfind('.');
    // A dot in first place marks a hidden file, not an extension.
    bool has_ext = dot != std::string::npos && dot > 0;
    std::string_view raw_stem = has_ext ? std::string_view(name).substr(0, dot) : std::string_view(name);

    TargetName out;
    if (options.file_name)
        out.stem = sanitize_stem(*options.file_name);
    if (out.stem.empty()) {
        std::string valid; // bad bytes become U+FFFD
        std::size_t pos = 0;
        while (auto cp = utf8::next(raw_stem, pos))
            utf8::append(valid, *cp);
        out.stem = sanitize_stem(valid);
    }
    if (out.stem.empty())
        out.stem = "export";

    if (options.format == ExportFormat::Original)
        out.ext = has_ext ? name.substr(dot + 1) : std::string();
    else
        out.ext = std::string(format_extension(options.format));
    // Has to wait until the extension is known: holiday.png exported as PNG becomes the stem
    // holiday with the extension png.
    out.stem = strip_repeated_extension(out.stem, out.ext);
    return out;
}

std::string target_file_name(const std::filesystem::path& source, const ExportOptions& options) {
    TargetName parts = target_name_parts(source, options);
    return parts.ext.empty() ? parts.stem : fmt::format("{}.{}", parts.stem, parts.ext);
}

} // namespace kesta::decode
