/*
 * Small helpers without state for merging one library into another: they check paths and kinds
 * taken from the source, make names fit for messages and look up earlier imports.
 */
#include "kesta/core/merge.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/utf8.hpp"

#include <fmt/core.h>

namespace kesta::core::merge {

// Both slashes separate parts on each platform, and only a whole part counts: "a..b/c" passes,
// while "a/../c" and "a\..\c" do not.
bool is_safe_rel_path(std::string_view rel) {
    if (rel.empty() || rel.front() == '/' || rel.front() == '\\')
        return false;
    // Catches drive forms such as "C:" and "C:/x". The size tests come first so that rel[2] is
    // read only where it exists.
    if (rel.size() >= 2 && rel[1] == ':' && ascii_lower(rel[0]) >= 'a' && ascii_lower(rel[0]) <= 'z' &&
        (rel.size() == 2 || rel[2] == '/' || rel[2] == '\\'))
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t sep = rel.find_first_of("/\\", start);
        const std::string_view part = rel.substr(start, sep == std::string_view::npos ? sep : sep - start);
        if (part == "..")
            return false;
        if (sep == std::string_view::npos)
            return true;
        start = sep + 1;
    }
}

std::string quoted_name(std::string_view name) {
    std::string out = "\"";
    std::size_t pos = 0;
    while (auto cp = utf8::next(name, pos)) {
        // The continue in the cases belongs to the while loop; only default goes on to the code
        // below.
        switch (*cp) {
        case U'"': out += "\\\""; continue;
        case U'\\': out += "\\\\"; continue;
        case U'\0': out += "\\0"; continue;
        case U'\t': out += "\\t"; continue;
        case U'\r': out += "\\r"; continue;
        case U'\n': out += "\\n"; continue;
        default: break;
        }
        if (!utf8::is_printable(*cp) || utf8::is_grapheme_extend(*cp))
            out += fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(*cp));
        else
            utf8::append(out, *cp);
    }
    out += '"';
    return out;
}

bool is_import_kind(std::string_view kind, const std::optional<std::string>& legacy) {
    return kind == "import" || (legacy && kind == *legacy);
}

Result<bool, CoreError> import_id_exists(Connection& conn, std::string_view import_id) {
    auto st = conn.prepare_cached("SELECT EXISTS(SELECT 1 FROM items WHERE import_id=?)");
    if (!st)
        return fail(std::move(st).error());
    if (auto b = st->bind(1, import_id); !b)
        return fail(std::move(b).error());
    // EXISTS gives a row whether or not there is a match, so the step is checked for errors only.
    auto v = st->step();
    if (!v)
        return fail(std::move(v).error());
    auto exists = st->get_i64(0);
    if (!exists)
        return fail(std::move(exists).error());
    return *exists != 0;
}

} // namespace kesta::core::merge
