/*
 * Works out what kind of media some bytes hold and what file name they should get. The first bytes
 * or a content type value give a media type, and a given name, a URL path or a fallback gives a
 * base name. file_name_for then joins the two. choose_base_name only picks and trims, so its
 * result can still hold slashes or control characters until sanitize_file_name, which
 * file_name_for runs first, has replaced them. The naming and sniffing functions keep no state
 * between calls, while MemorySource moves through its bytes as it is read.
 */
#include "kesta/collect/files.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/url.hpp"
#include "kesta/base/utf8.hpp"

#include <algorithm>
#include <cstring>

namespace kesta::collect {

namespace {

constexpr std::size_t kMaxName = 200;
constexpr std::size_t kMaxExtension = 10;

// The length test comes before memcmp, so input too short for the signature is a plain mismatch
// and is not read past its end.
bool begins(std::span<const unsigned char> b, std::string_view sig, std::size_t at = 0) {
    return b.size() >= at + sig.size() && std::memcmp(b.data() + at, sig.data(), sig.size()) == 0;
}

// The longest prefix of `s` of at most `max` bytes that ends on a character boundary.
std::string_view cut_at_boundary(std::string_view s, std::size_t max) {
    if (s.size() <= max)
        return s;
    // s[n] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx) the cut
    // would split a character, so n steps back: "abé" is 4 bytes, and with max 3 the result is
    // "ab".
    std::size_t n = max;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80)
        --n;
    return s.substr(0, n);
}

std::string_view strip_dots_spaces_end(std::string_view s) {
    while (!s.empty() && (s.back() == '.' || s.back() == ' '))
        s.remove_suffix(1);
    return s;
}

std::string_view strip_dots_spaces(std::string_view s) {
    while (!s.empty() && (s.front() == '.' || s.front() == ' '))
        s.remove_prefix(1);
    return strip_dots_spaces_end(s);
}

// The text after the last "." when that "." is not the first character.
std::optional<std::string_view> own_extension(std::string_view s) {
    // "a.tar.gz" gives "gz", ".png" gives nothing, and "a." gives an empty extension rather than
    // nothing.
    const auto dot = s.rfind('.');
    if (dot == std::string_view::npos || dot == 0)
        return std::nullopt;
    return s.substr(dot + 1);
}

// Windows reserves these names in any letter case, with or without an extension, so the caller
// passes only the text before the first dot: "nul.txt" is tested as "nul".
bool is_device_name(std::string_view stem) {
    const std::string up = [&] {
        std::string u(stem);
        std::ranges::transform(u, u.begin(),
                               [](char c) { return (c >= 'a' && c <= 'z') ? char(c - 32) : c; });
        return u;
    }();
    if (up == "CON" || up == "PRN" || up == "AUX" || up == "NUL")
        return true;
    return up.size() == 4 && (up.starts_with("COM") || up.starts_with("LPT")) && up[3] >= '0' && up[3] <= '9';
}

} // namespace

std::string media_essence(std::string_view value) {
    const auto semi = value.find(';');
    // Without a ";" the position is npos and substr keeps the whole value. " Image/PNG; x=1"
    // becomes "image/png", the lower-case form that the exact comparison in extension_for needs.
    return ascii_lower(utf8::trim(value.substr(0, semi)));
}

// Goes by the leading bytes alone and returns nothing when no signature matches, which leaves the
// choice of a default to the caller.
std::optional<std::string_view> sniff_media_type(std::span<const unsigned char> b) {
    using namespace std::string_view_literals;
    if (begins(b, "\xFF\xD8\xFF"sv))
        return "image/jpeg";
    if (begins(b, "\x89PNG\r\n\x1A\n"sv))
        return "image/png";
    if (begins(b, "GIF87a"sv) || begins(b, "GIF89a"sv))
        return "image/gif";
    // RIFF is a container shared with other formats such as WAV, so the form type at offset 8 has
    // to match as well.
    if (b.size() >= 12 && begins(b, "RIFF"sv) && begins(b, "WEBP"sv, 8))
        return "image/webp";
    if (begins(b, "BM"sv))
        return "image/bmp";
    // The sv suffix matters here: these signatures contain a NUL byte, and a view built from a
    // plain C string would stop at it.
    if (begins(b, "II*\0"sv) || begins(b, "MM\0*"sv))
        return "image/tiff";
    if (begins(b, "\x1A\x45\xDF\xA3"sv))
        return "video/webm";
    if (b.size() >= 12 && begins(b, "ftyp"sv, 4)) {
        // The four bytes after "ftyp" are the major brand. The size test above guarantees that
        // bytes 8 to 11 exist. A brand not listed below counts as MP4.
        const std::string_view brand(reinterpret_cast<const char*>(b.data()) + 8, 4);
        if (brand == "avif" || brand == "avis")
            return "image/avif";
        if (brand == "heic" || brand == "heix" || brand == "hevc" || brand == "mif1" || brand == "msf1")
            return "image/heic";
        if (brand == "qt  ")
            return "video/quicktime";
        return "video/mp4";
    }
    return std::nullopt;
}

std::string_view extension_for(std::string_view t) {
    struct Row {
        std::string_view type, ext;
    };
    static constexpr Row rows[] = {
        {"image/jpeg", "jpg"},       {"image/jpg", "jpg"},
        {"image/pjpeg", "jpg"},      {"image/png", "png"},
        {"image/apng", "png"},       {"image/gif", "gif"},
        {"image/bmp", "bmp"},        {"image/x-ms-bmp", "bmp"},
        {"image/jxl", "jxl"},        {"image/webp", "webp"},
        {"image/avif", "avif"},      {"image/heic", "heic"},
        {"image/heif", "heif"},      {"image/tiff", "tif"},
        {"image/x-icon", "ico"},     {"image/vnd.microsoft.icon", "ico"},
        {"image/svg+xml", "svg"},    {"video/mp4", "mp4"},
        {"video/webm", "webm"},      {"video/quicktime", "mov"},
        {"video/x-matroska", "mkv"},
    };
    for (const auto& r : rows)
        if (r.type == t)
            return r.ext;
    // There is always an extension: an unlisted "video/..." type gets "mp4", and everything else,
    // an empty type included, gets "jpg".
    return t.starts_with("video/") ? "mp4" : "jpg";
}

bool is_known_extension(std::string_view ext) {
    return std::ranges::any_of(kKnownExtensions, [&](std::string_view k) { return ascii_iequals(k, ext); });
}

std::string choose_base_name(std::optional<std::string_view> name, std::string_view url_path,
                             std::optional<std::string_view> fallback) {
    if (name) {
        if (auto t = utf8::trim(*name); !t.empty())
            return std::string(t);
    }
    // Finds the last segment that is not empty, so "/a/b/" gives "b". Splitting happens before
    // percent-decoding, so an encoded "%2F" stays inside its segment instead of starting a new
    // one.
    if (url_path.starts_with('/')) {
        std::string_view rest = url_path.substr(1);
        std::string_view last;
        while (true) {
            const auto slash = rest.find('/');
            const auto segment = rest.substr(0, slash);
            if (!segment.empty())
                last = segment;
            if (slash == std::string_view::npos)
                break;
            rest.remove_prefix(slash + 1);
        }
        if (!last.empty()) {
            std::string decoded = utf8::lossy(url::percent_decode(last));
            // Text from the first "@" or "!" on is dropped: "cat.jpg@small" becomes "cat.jpg". If
            // nothing is left, the fallback is next, not an earlier segment.
            const auto cut = decoded.find_first_of("@!");
            const std::string_view base = utf8::trim(std::string_view(decoded).substr(0, cut));
            if (!base.empty())
                return std::string(base);
        }
    }
    if (fallback)
        return std::string(*fallback);
    return "image";
}

std::string sanitize_file_name(std::string_view name) {
    std::string s;
    s.reserve(name.size());
    for (std::size_t pos = 0; pos < name.size();) {
        const std::size_t start = pos;
        // next moves pos past the character, so start and pos enclose exactly its bytes, which are
        // copied unchanged unless they were invalid or must be replaced.
        const char32_t cp = *utf8::next(name, pos);
        const bool control = cp <= 0x1F || (cp >= 0x7F && cp <= 0x9F);
        if (control || (cp < 0x80 && std::strchr("\"*/:<>?\\|", static_cast<char>(cp)) != nullptr))
            s.push_back('_');
        else if (cp == 0xFFFD) // also what an invalid byte decodes to
            utf8::append(s, cp);
        else
            s.append(name.substr(start, pos - start));
    }
    // One pass only halves a run of dots: "...." becomes ".." and then ".". The loop repeats until
    // no pair is left, and it ends because each pass shortens the string.
    while (s.find("..") != std::string::npos) {
        std::string merged;
        merged.reserve(s.size());
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '.' && i + 1 < s.size() && s[i + 1] == '.') {
                merged.push_back('.');
                ++i;
            } else {
                merged.push_back(s[i]);
            }
        }
        s = std::move(merged);
    }
    std::string out(strip_dots_spaces(utf8::trim(s)));
    if (out.size() > kMaxName) {
        const auto ext = own_extension(out);
        // A short extension survives the cut. With ".jpeg" the stem gets at most 200 - 1 - 4 = 195
        // bytes. A longer tail is treated as part of the name and may be cut.
        if (ext && ext->size() <= kMaxExtension) {
            const std::string e(*ext);
            const std::string_view stem(out.data(), out.size() - e.size() - 1);
            out =
                std::string(strip_dots_spaces_end(cut_at_boundary(stem, kMaxName - 1 - e.size()))) + "." + e;
        } else {
            out = std::string(strip_dots_spaces_end(cut_at_boundary(out, kMaxName)));
        }
    }
    // Also true for an empty string, so a name made only of dots, spaces or replaced characters
    // ends up as "image".
    if (out.find_first_not_of('_') == std::string::npos)
        return "image";
    if (is_device_name(std::string_view(out).substr(0, out.find('.'))))
        out.insert(out.begin(), '_');
    return out;
}

std::string file_name_for(std::string_view base, std::string_view media_type) {
    std::string s = sanitize_file_name(base);
    // A known extension is kept even if it disagrees with media_type. Otherwise one is added:
    // "photo.v2" with "image/png" becomes "photo.v2.png" unless "v2" is a known extension.
    if (auto ext = own_extension(s); ext && is_known_extension(*ext))
        return s;
    const std::string_view e = extension_for(media_type);
    // Leaves room for the dot and the extension: for "webp" the stem is cut to 195 bytes, so the
    // result stays within 200.
    std::string out(cut_at_boundary(s, kMaxName - 1 - e.size()));
    out += '.';
    out += e;
    return out;
}

// Returns 0 once the bytes are used up, and also for an empty buffer.
Result<std::size_t, std::string> MemorySource::read(std::span<char> buffer) {
    const std::size_t n = std::min(buffer.size(), rest_.size());
    std::memcpy(buffer.data(), rest_.data(), n);
    rest_.remove_prefix(n);
    return n;
}

} // namespace kesta::collect
