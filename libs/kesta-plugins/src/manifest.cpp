/*
 * Reads a plug-in's manifest from its folder and either answers a checked, normalized record or
 * the first problem found. load_manifest runs the steps in order: read_manifest_text gets bounded
 * UTF-8 bytes, the JSON parser makes a value, the record is filled from it, and validate_manifest
 * tests and rewrites the fields. The order matters, because later steps rely on earlier ones, such
 * as window limits on a tested width. Nearly all failures are Invalid errors whose text names the
 * file or field, so they can be shown to whoever wrote the manifest.
 */
#include "kesta/plugins/manifest.hpp"

#include "kesta/base/debug_text.hpp"
#include "kesta/base/handles.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/log.hpp"
#include "kesta/base/product.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/plugins/origin.hpp"
#include "kesta/plugins/paths.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace kesta::plugin {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kMaxNetwork = 20;
constexpr std::size_t kMaxText = 2000;
// Used only to warn about keys outside this list; they do not make a manifest fail. A field added
// to the record needs its key here too, or each load logs it as ignored.
constexpr std::string_view kManifestKeys[] = {
    "manifestVersion", "id",        "name",        "version", "description", "author",    "icon",
    "minAppVersion",   "platforms", "permissions", "network", "window",      "inspector", "preview"};

PluginError bad(std::string text) {
    return PluginError::invalid(std::move(text));
}

bool small_or_digit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// The file's bytes, read through a descriptor that is the regular file lstat saw: a link swapped
// in since is not followed, a file grown since is not read past the cap.
Result<std::string, PluginError> read_manifest_text(const fs::path& path) {
    const std::string name(kManifestFile);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0)
        return fail(bad(fmt::format("{} not found", name)));
    if (!S_ISREG(st.st_mode))
        return fail(bad(fmt::format("{} is not a regular file", name)));
    // An early refusal by the size lstat saw. The count after the read is what holds if the file
    // grows in between.
    if (static_cast<std::uintmax_t>(st.st_size) > kMaxManifestBytes)
        return fail(bad(fmt::format("{} is larger than 256 KB", name)));
    // O_NOFOLLOW makes the open fail if the last part of the path has become a link, and
    // O_NONBLOCK keeps it from waiting on a FIFO put there.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd)
        return fail(bad(fmt::format("{}: {}", name, std::strerror(errno))));
    // Repeats the type test on the opened descriptor, since the path may name something else by
    // now than it did for lstat.
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(bad(fmt::format("{} is not a regular file", name)));
    // The one extra byte tells a file of exactly the cap from a larger one: the first ends with
    // got equal to the cap and passes, the second fills the buffer and is refused below. Reading
    // stops there however large the file is.
    std::string text(kMaxManifestBytes + 1, '\0');
    std::size_t got = 0;
    while (got < text.size()) {
        ssize_t n = ::read(fd.get(), text.data() + got, text.size() - got);
        // A read broken off by a signal is tried again; got is unchanged, so no byte is lost or
        // doubled.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return fail(bad(fmt::format("{}: {}", name, std::strerror(errno))));
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    if (got > kMaxManifestBytes)
        return fail(bad(fmt::format("{} is larger than 256 KB", name)));
    text.resize(got);
    if (!utf8::is_valid(text))
        return fail(bad(fmt::format("{}: the file is not valid UTF-8", name)));
    return text;
}

} // namespace

bool valid_id(std::string_view id) {
    // The test is on bytes, and only lower-case ASCII is let in. "a.b" passes with the minimum of
    // three, ".ab" fails on its first character and "Abc" on its capital.
    if (id.size() < 3 || id.size() > 64 || !small_or_digit(id.front()))
        return false;
    return std::all_of(id.begin(), id.end(),
                       [](char c) { return small_or_digit(c) || c == '-' || c == '.'; });
}

// Answers the three numbers, which std::array compares from left to right. What follows the first
// "-" or "+" is checked for its characters and then dropped, so "1.2.3-beta+5" gives 1, 2, 3.
std::optional<std::array<std::uint64_t, 3>> parse_version(std::string_view text) {
    if (text.empty() || text.size() > 64)
        return std::nullopt;
    std::size_t sign = text.find_first_of("-+");
    std::string_view core = text.substr(0, sign);
    if (sign != std::string_view::npos) {
        for (char c : text.substr(sign)) {
            bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '+' || c == '-' || c == '.';
            if (!ok)
                return std::nullopt;
        }
    }
    std::array<std::uint64_t, 3> out{};
    std::size_t i = 0;
    for (std::size_t start = 0;; ++i) {
        std::size_t dot = core.find('.', start);
        std::string_view part =
            core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
        // An empty part, as in "1..2", is refused here together with signs, spaces and letters.
        if (i >= 3 || part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos)
            return std::nullopt;
        auto [ptr, ec] = std::from_chars(part.data(), part.data() + part.size(), out[i]);
        // With only digits left, this catches a number too large for 64 bits.
        if (ec != std::errc() || ptr != part.data() + part.size())
            return std::nullopt;
        if (dot == std::string_view::npos)
            break;
        start = dot + 1;
    }
    if (i != 2)
        return std::nullopt;
    return out;
}

// Rewrites the list in place to bare lower-case extensions: " .PNG" becomes "png" and "..jpg"
// becomes "jpg". An inner dot is refused, so "tar.gz" fails. Entries before a bad one are already
// rewritten when the error returns.
Result<void, PluginError> check_extensions(std::string_view label, std::vector<std::string>& list) {
    if (list.empty() || list.size() > 200)
        return fail(bad(fmt::format("{}.extensions must list 1..200 extensions", label)));
    for (std::string& entry : list) {
        std::string_view s = utf8::trim(entry);
        while (!s.empty() && s.front() == '.')
            s.remove_prefix(1);
        std::string normal(s);
        for (char& c : normal)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        if (normal.empty() || normal.size() > 16 ||
            !std::all_of(normal.begin(), normal.end(), small_or_digit))
            return fail(bad(fmt::format("{}.extensions: bad extension {}", label, debug_quoted(entry))));
        entry = std::move(normal);
    }
    return {};
}

// Only whether the path resolves matters, and the resolved path is dropped. Not-found is turned
// into an Invalid error with the field's label, because here it means a wrong manifest and not an
// absent record.
Result<void, PluginError> require_file(const fs::path& dir, std::string_view label, std::string_view rel) {
    auto r = resolve_in_folder(dir, rel);
    if (r)
        return {};
    if (r.error().kind == ErrorKind::NotFound)
        return fail(bad(fmt::format("{}: file {} not found", label, debug_quoted(rel))));
    return fail(bad(fmt::format("{}: {}", label, r.error().text())));
}

// Characters that draw nothing or reorder the text around them: in a name, description or author
// they would let the install review show the user something other than what the text says. Whole
// classes, so that no newly assigned one slips through: controls, format characters, line and
// paragraph separators (these texts are single lines) and the default-ignorables. The braille blank
// is a symbol, yet it is drawn as nothing at all.
namespace {
constexpr char32_t kBrailleBlank = 0x2800;

bool hidden(char32_t c) {
    return utf8::is_control_or_format(c) || utf8::is_default_ignorable(c) || c == kBrailleBlank;
}

// Stops at the first hit and answers it, so the error can name the exact code point.
std::optional<char32_t> hidden_control(std::string_view text) {
    std::size_t pos = 0;
    while (auto cp = utf8::next(text, pos))
        if (hidden(*cp))
            return *cp;
    return std::nullopt;
}
} // namespace

// Changes m as it goes: the name is trimmed, repeated permissions are dropped, and origins and
// extensions are normalized. After an error m may be partly rewritten and should not be used.
Result<void, PluginError> validate_manifest(PluginManifest& m, const fs::path& dir) {
    if (m.manifest_version != 1)
        return fail(bad(fmt::format("manifestVersion {} is not supported (expected 1)", m.manifest_version)));
    if (!valid_id(m.id))
        return fail(bad(fmt::format("id {} must match [a-z0-9][a-z0-9.-]{{2,63}}", debug_quoted(m.id))));
    m.name = std::string(utf8::trim(m.name));
    // Counted after trimming, so a name made only of spaces has length 0 and fails.
    if (std::size_t n = utf8::scalar_count(m.name); n < 1 || n > 100)
        return fail(bad("name must be 1..100 characters"));
    if (!parse_version(m.version))
        return fail(bad(fmt::format("version {} is not semver", debug_quoted(m.version))));
    for (auto [key, text] : {std::pair{"description", &m.description}, std::pair{"author", &m.author}})
        if (*text && utf8::scalar_count(**text) > kMaxText)
            return fail(bad(fmt::format("{} is longer than {} characters", key, kMaxText)));
    // The name is wrapped in an optional so that it fits one list with the two optional texts. A
    // right-to-left override, for example, is reported as U+202E.
    for (auto [key, text] : {std::pair{"name", std::optional<std::string>(m.name)},
                             std::pair{"description", m.description}, std::pair{"author", m.author}})
        if (auto cp = text ? hidden_control(*text) : std::nullopt)
            return fail(bad(fmt::format("{} holds the invisible or direction control U+{:04X}", key,
                                        static_cast<std::uint32_t>(*cp))));
    if (m.min_app_version) {
        auto min = parse_version(*m.min_app_version);
        if (!min)
            return fail(bad(fmt::format("minAppVersion {} is not semver", debug_quoted(*m.min_app_version))));
        // Numbers are compared, not text, so 1.10.0 is newer than 1.9.5. kAppVersion must itself
        // keep the three-number form, as its result is used without a test.
        if (*min > *parse_version(kAppVersion))
            return fail(bad(fmt::format("needs {} {} or newer (this is {})", kProductName, *m.min_app_version,
                                        kAppVersion)));
    }
    for (const std::string& p : m.platforms)
        if (p != "mac" && p != "win" && p != "linux")
            return fail(bad(fmt::format("unknown platform {}", debug_quoted(p))));
    // An empty list means no restriction. A list that has entries must include the platform this
    // was built for.
    if (!m.platforms.empty() &&
        std::find(m.platforms.begin(), m.platforms.end(), kPlatform) == m.platforms.end())
        return fail(bad(fmt::format("plugin does not support this platform ({})", kPlatform)));
    // Keeps the first of each repeated permission and the order in which they were written.
    std::vector<Permission> unique;
    for (Permission p : m.permissions)
        if (std::find(unique.begin(), unique.end(), p) == unique.end())
            unique.push_back(p);
    m.permissions = std::move(unique);
    // Counts the entries as written, before repeated ones are merged below.
    if (m.network.size() > kMaxNetwork)
        return fail(bad(fmt::format("more than {} network origins", kMaxNetwork)));
    for (std::string& origin : m.network) {
        auto normal = normalize_origin(origin);
        if (!normal)
            return fail(std::move(normal.error()));
        origin = std::move(*normal);
    }
    // std::unique removes only neighbours, so the sort has to come first. Two spellings of one
    // origin are equal by now and become one entry.
    std::sort(m.network.begin(), m.network.end());
    m.network.erase(std::unique(m.network.begin(), m.network.end()), m.network.end());
    // Refuses both mismatches: the permission with an empty list, and a list without the
    // permission.
    if (m.asks(Permission::Network) != !m.network.empty())
        return fail(bad("\"network\" permission and the \"network\" origin list must go together"));
    if (!m.window && !m.inspector && !m.preview)
        return fail(bad("manifest needs window, inspector or preview"));
    if (m.icon)
        if (auto r = require_file(dir, "icon", *m.icon); !r)
            return r;
    if (const auto& w = m.window) {
        if (auto r = require_file(dir, "window.entry", w->entry); !r)
            return r;
        auto in = [](std::uint32_t v, std::uint32_t lo, std::uint32_t hi) { return v >= lo && v <= hi; };
        if (!in(w->width, 100, 8192) || !in(w->height, 100, 8192))
            return fail(bad("window width/height must be 100..8192"));
        // Width and height have passed their own test, so the range from 100 up to them is never
        // empty. With a width of 800, a minWidth of 900 is refused.
        if ((w->min_width && !in(*w->min_width, 100, w->width)) ||
            (w->min_height && !in(*w->min_height, 100, w->height)))
            return fail(bad("window minWidth/minHeight must be 100..width/height"));
    }
    if (auto& i = m.inspector) {
        if (auto r = require_file(dir, "inspector.entry", i->entry); !r)
            return r;
        if (auto r = check_extensions("inspector", i->extensions); !r)
            return r;
        if (i->height < 20 || i->height > 2000)
            return fail(bad("inspector height must be 20..2000"));
    }
    if (auto& p = m.preview) {
        if (auto r = check_extensions("preview", p->extensions); !r)
            return r;
        if (!p->thumbnail && !p->viewer)
            return fail(bad("preview needs thumbnail or viewer"));
        if (p->thumbnail)
            if (auto r = require_file(dir, "preview.thumbnail", *p->thumbnail); !r)
                return r;
        if (p->viewer)
            if (auto r = require_file(dir, "preview.viewer", *p->viewer); !r)
                return r;
    }
    return {};
}

Result<PluginManifest, PluginError> load_manifest(const fs::path& dir) {
    const std::string name(kManifestFile);
    auto text = read_manifest_text(dir / kManifestFile);
    if (!text)
        return fail(std::move(text.error()));
    std::string_view body = *text;
    // Byte order marks at the start are skipped, however many there are, before the JSON parser
    // sees the text.
    while (body.starts_with("\xEF\xBB\xBF"))
        body.remove_prefix(3);
    auto value = json::parse_value(body);
    if (!value)
        return fail(bad(fmt::format("{}: {}", name, value.error().message)));
    const json::Object* object = value->as_object();
    if (!object)
        return fail(bad(fmt::format("{} must be a JSON object", name)));
    // Logged before the record is read, so they show even when reading fails.
    for (const auto& [key, member] : *object)
        if (std::find(std::begin(kManifestKeys), std::end(kManifestKeys), key) == std::end(kManifestKeys))
            log::warn(kManifestLog, "plugin manifest: unknown key ignored key={} dir={}", debug_quoted(key),
                      debug_quoted(utf8::lossy(dir.native())));
    // Catches values that do not fit the record; their ranges and the files they name are left to
    // validate_manifest.
    auto m = json::from_value<PluginManifest>(*value);
    if (!m)
        return fail(bad(fmt::format("{}: {}", name, m.error().message)));
    if (auto r = validate_manifest(*m, dir); !r)
        return fail(std::move(r.error()));
    return std::move(*m);
}

} // namespace kesta::plugin
