// Presets built from develop settings: a Capture One style or an XMP develop preset, line by line
// as the other editors expect to read them.
#include "kesta/base/ascii.hpp"
#include "kesta/base/random.hpp"
#include "kesta/base/siphash.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/develop.hpp"
#include "kesta/core/text.hpp"

#include <fmt/format.h>
#include <openssl/rand.h>

#include <dirent.h>

#include <array>
#include <atomic>
#include <chrono>
#include <memory>

namespace kesta::core::develop {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kRdfNs = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr std::string_view kCrsNs = "http://ns.adobe.com/camera-raw-settings/1.0/";
// The group name preset_group_for looks for in existing presets and returns when it finds it.
constexpr std::string_view kOwnGroup = "Zelvik Kesta";
// Bounds the scan of a large folder. It counts directory entries of any sort, not only presets.
constexpr std::size_t kGroupScanEntries = 2000;

// Two 128-bit SipHash keys, k[0] and k[1] for the first half of a UUID, k[2] and k[3] for the
// second. new_uuid holds them in a static, so they are drawn once per process.
struct UuidKeys {
    std::array<std::uint64_t, 4> k{};
    UuidKeys() {
        auto* bytes = reinterpret_cast<unsigned char*>(k.data());
        const int size = static_cast<int>(sizeof(k));
        // The kernel's source stands in should OpenSSL's generator ever refuse.
        if (RAND_bytes(bytes, size) != 1)
            (void)fill_random(std::span<unsigned char>(bytes, sizeof(k)));
    }
};

// Gives two calls with the same name in the same clock tick different messages to hash. Relaxed
// order is enough, as only the distinct numbers matter and no other data hangs on them.
std::atomic<std::uint64_t> g_uuid_counter{0};

// Low byte first whatever the host's byte order: 1 becomes the byte 01 and seven zero bytes.
void append_le(std::string& out, std::uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xff);
}

// Keys mean different things in the two formats, so an exporter calls this before it builds
// anything.
Result<void, CoreError> require_source(const DevelopSettings& s, DevelopSource want) {
    if (s.source != want)
        return fail(CoreError::invalid_argument(
            fmt::format("settings are not {}; no cross-format export", source_name(want))));
    return {};
}

// Keys become attribute and element names of the preset: only plain XML names pass.
bool plain_key(std::string_view key) {
    // ASCII only, and no colon: to_lr_preset puts "crs:" in front itself, so "a:b" is refused.
    // Digits, '.' and '-' pass after the first character.
    auto start = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; };
    if (key.empty() || !start(key[0]))
        return false;
    for (char c : key.substr(1))
        if (!start(c) && !(c >= '0' && c <= '9') && c != '.' && c != '-')
            return false;
    return true;
}

// Looks at the filtered list, so a conversion to grayscale that the options left out does not
// count. "True" and "true" both match.
bool is_grayscale(const std::vector<std::pair<std::string, std::string>>& kept) {
    for (const auto& [k, v] : kept)
        if (k == "ConvertToGrayscale" && ascii_iequals(v, "true"))
            return true;
    return false;
}

// Classifies with the Lightroom tables, so it fits only a list that came from Lightroom settings.
bool has_category(const std::vector<std::pair<std::string, std::string>>& kept, DevelopCategory c) {
    for (const auto& kv : kept)
        if (lr_category(kv.first) == c)
            return true;
    return false;
}

// Inserts the text as it stands, so callers escape it first. An empty text still writes the
// element with an empty entry.
void append_alt(std::string& out, std::string_view property, std::string_view text) {
    fmt::format_to(std::back_inserter(out),
                   "   <crs:{0}>\n    <rdf:Alt>\n     <rdf:li xml:lang=\"x-default\">{1}</rdf:li>\n    "
                   "</rdf:Alt>\n   </crs:{0}>\n",
                   property, text);
}

} // namespace

// Fits both attribute values and element text, since it replaces both kinds of quote as well as
// '&', '<' and '>'. It must run once per text: a second pass would turn "&amp;" into "&amp;amp;".
std::string escape_xml(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        // Where this code point's bytes begin; next moves pos behind them, so the default case can
        // copy the source bytes from at to pos.
        const std::size_t at = pos;
        const char32_t cp = *utf8::next(text, pos);
        switch (cp) {
        case U'&':
            out += "&amp;";
            break;
        case U'<':
            out += "&lt;";
            break;
        case U'>':
            out += "&gt;";
            break;
        case U'"':
            out += "&quot;";
            break;
        case U'\'':
            out += "&apos;";
            break;
        default:
            // XML 1.0 does not allow these characters even as references, so they are dropped;
            // tab, line feed and carriage return stay.
            if ((cp < 0x20 && cp != U'\t' && cp != U'\n' && cp != U'\r') || cp == 0xFFFE || cp == 0xFFFF)
                break;
            if (cp == 0xFFFD && text.substr(at, 3) != "\xEF\xBF\xBD")
                utf8::append(out, cp); // an invalid byte of the input, made valid
            else
                out.append(text.substr(at, pos - at));
        }
    }
    return out;
}

// Hashes name, counter and time with the process's random keys, once for each half of the 16
// bytes. Two calls with one name therefore give different UUIDs; the name is no key to find an
// earlier one again.
std::string new_uuid(std::string_view name) {
    static const UuidKeys keys;
    const std::uint64_t counter = g_uuid_counter.fetch_add(1, std::memory_order_relaxed);
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    // A clock set before 1970 counts as 0; the counter still tells the calls apart.
    const auto nanos =
        since.count() < 0 ? 0 : std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    std::array<unsigned char, 16> bytes{};
    for (std::uint64_t index = 0; index < 2; ++index) {
        // The name as a string (its bytes and an end marker), the counter, the time as 128 bits
        // and the hash's index.
        std::string message(name);
        message += static_cast<char>(0xff);
        append_le(message, counter);
        append_le(message, static_cast<std::uint64_t>(nanos));
        append_le(message, 0);
        append_le(message, index);
        const std::uint64_t h = siphash13(message, keys.k[2 * index], keys.k[2 * index + 1]);
        // The hash's highest byte comes first, so index 0 fills bytes 0 to 7 and index 1 fills
        // bytes 8 to 15.
        for (int i = 0; i < 8; ++i)
            bytes[8 * index + i] = static_cast<unsigned char>(h >> (56 - 8 * i));
    }
    // Marks the result as a version 4 UUID of the standard variant: the high half of byte 6
    // becomes 4, so AB turns into 4B, and byte 8 falls between 80 and BF.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80);
    std::string hex;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Dashes before bytes 4, 6, 8 and 10 give the usual 8-4-4-4-12 digits.
        if (i == 4 || i == 6 || i == 8 || i == 10)
            hex += '-';
        fmt::format_to(std::back_inserter(hex), "{:02X}", bytes[i]);
    }
    return hex;
}

Result<std::string, CoreError> to_costyle(const DevelopSettings& settings, std::string_view name,
                                          const ExportOpts& opts) {
    if (auto ok = require_source(settings, DevelopSource::CaptureOne); !ok)
        return fail(ok.error());
    std::string out = "<?xml version=\"1.0\"?>\n";
    fmt::format_to(std::back_inserter(out), "<SL Engine=\"1300\" Name=\"{}\" UUID=\"{}\">\n",
                   escape_xml(name), new_uuid(name));
    // Key and value both stand in attribute values here, so escaping is enough and odd keys need
    // no plain_key test.
    for (const auto& [key, value] : kept_settings(settings, opts))
        fmt::format_to(std::back_inserter(out), "\t<E K=\"{}\" V=\"{}\" />\n", escape_xml(key),
                       escape_xml(value));
    out += "</SL>\n";
    return out;
}

Result<std::string, CoreError> to_lr_preset(const DevelopSettings& settings, std::string_view name,
                                            const ExportOpts& opts) {
    if (auto ok = require_source(settings, DevelopSource::Lightroom); !ok)
        return fail(ok.error());
    auto kept = kept_settings(settings, opts);
    // Must come before the flags below, so that they describe just the settings that get written.
    std::erase_if(kept, [](const auto& kv) { return !plain_key(kv.first); });

    const bool gray = is_grayscale(kept);
    // A preset that touches neither white balance nor color also suits monochrome pictures. With
    // only "Exposure2012" kept, both flags are "True"; adding "Vibrance" turns monochrome to
    // "False"; a grayscale conversion gives color "False" and monochrome "True".
    const bool mono = gray || !(has_category(kept, DevelopCategory::whiteBalance) ||
                                has_category(kept, DevelopCategory::color));
    std::string text;
    // The iterator appends through push_back and holds no position, so it can be mixed freely with
    // += on the same string.
    auto it = std::back_inserter(text);
    fmt::format_to(it, "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\" x:xmptk=\"Adobe XMP Core 7.0-c000\">\n");
    fmt::format_to(it, " <rdf:RDF xmlns:rdf=\"{}\">\n", kRdfNs);
    text += "  <rdf:Description rdf:about=\"\"\n";
    fmt::format_to(it, "   xmlns:crs=\"{}\"\n", kCrsNs);
    text += "   crs:PresetType=\"Normal\"\n";
    text += "   crs:Cluster=\"\"\n";
    fmt::format_to(it, "   crs:UUID=\"{}\"\n", new_uuid(name));
    text += "   crs:SupportsAmount2=\"True\"\n";
    text += "   crs:SupportsAmount=\"False\"\n";
    fmt::format_to(it, "   crs:SupportsColor=\"{}\"\n", gray ? "False" : "True");
    fmt::format_to(it, "   crs:SupportsMonochrome=\"{}\"\n", mono ? "True" : "False");
    text += "   crs:SupportsHighDynamicRange=\"True\"\n";
    text += "   crs:SupportsNormalDynamicRange=\"True\"\n";
    text += "   crs:SupportsSceneReferred=\"True\"\n";
    text += "   crs:SupportsOutputReferred=\"True\"\n";
    text += "   crs:HasSettings=\"True\"";
    // Plain values become attributes of the Description tag that is still open, so this loop has
    // to run before the ">" below. Each one brings its own leading line break.
    for (const auto& [key, value] : kept)
        if (!value.starts_with('<'))
            fmt::format_to(it, "\n   crs:{}=\"{}\"", key, escape_xml(value));
    text += ">\n";
    append_alt(text, "Name", escape_xml(name));
    append_alt(text, "ShortName", "");
    append_alt(text, "SortName", "");
    append_alt(text, "Group", escape_xml(opts.preset_group));
    append_alt(text, "Description", "");
    // Values that are markup go in as child elements, unescaped, since escaping would turn their
    // tags into text. Together the two loops write each kept setting exactly once.
    for (const auto& [key, value] : kept)
        if (value.starts_with('<'))
            fmt::format_to(it, "   <crs:{0}>\n    {1}\n   </crs:{0}>\n", key, value);
    text += "  </rdf:Description>\n </rdf:RDF>\n</x:xmpmeta>\n";
    return text;
}

std::string preset_group_for(const fs::path& folder) {
    // The '>' and the closing tag make the match cover the end and start of the entry, so a longer
    // group name containing this one does not count. The name is escaped just as to_lr_preset
    // writes it.
    const std::string needle = fmt::format(">{}</rdf:li>", escape_xml(kOwnGroup));
    // Closes the directory on each way out, including the early return in the loop.
    std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
    if (!dir)
        return "Zelvik";
    std::size_t seen = 0;
    while (const dirent* e = ::readdir(dir.get())) {
        const std::string_view entry = e->d_name;
        if (entry == "." || entry == "..")
            continue;
        if (++seen > kGroupScanEntries)
            break;
        const std::size_t dot = entry.rfind('.');
        // Skips names without an extension and those whose only dot comes first, such as ".xmp";
        // "a.XMP" passes.
        if (dot == std::string_view::npos || dot == 0 || !ascii_iequals(entry.substr(dot + 1), "xmp"))
            continue;
        // A preset that cannot be read is passed over rather than ending the search.
        const auto data = read_capped(folder / entry);
        if (!data)
            continue;
        const std::string text = lossy_utf8(*data);
        const std::size_t open = text.find("<crs:Group>");
        if (open == std::string::npos)
            continue;
        const std::size_t close = text.find("</crs:Group>", open);
        if (close == std::string::npos)
            continue;
        // Searches only inside the file's first Group element, so the same words as a preset's
        // name do not count.
        if (std::string_view(text).substr(open, close - open).find(needle) != std::string_view::npos)
            return std::string(kOwnGroup);
    }
    return "Zelvik";
}

} // namespace kesta::core::develop
