// Naming templates.
#include <kesta/ingest/template.hpp>

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include <kesta/base/ascii.hpp>
#include <kesta/base/utf8.hpp>
#include <kesta/ingest/local_time.hpp>

namespace kesta::ingest::naming {
namespace {

constexpr std::size_t kMaxNameChars = 120;

constexpr std::array<std::string_view, 15> kTokens = {"show",    "client", "card",     "camera", "original",
                                                      "segment", "date",   "showdate", "yyyy",   "yy",
                                                      "mm",      "dd",     "time",     "seq",    "segno"};

bool is_control(char32_t cp) {
    return cp < 32 || (cp >= 127 && cp <= 159);
}

struct Token {
    std::string name;
    std::string_view arg;
};

Token split_token(std::string_view inside) {
    const auto colon = inside.find(':');
    Token t;
    t.name = ascii_lower(utf8::trim(inside.substr(0, colon)));
    if (colon != std::string_view::npos)
        t.arg = utf8::trim(inside.substr(colon + 1));
    return t;
}

// Calls text(piece) for literal text and token(inside) for each token, in order.
template <class Text, class Tok>
void scan(std::string_view tmpl, Text&& text, Tok&& token) {
    std::size_t pos = 0;
    while (pos < tmpl.size()) {
        const auto open = tmpl.find('{', pos);
        if (open == std::string_view::npos) {
            text(tmpl.substr(pos));
            return;
        }
        text(tmpl.substr(pos, open - pos));
        const auto close = tmpl.find('}', open + 1);
        if (close == std::string_view::npos) {
            text(tmpl.substr(open));
            return;
        }
        token(tmpl.substr(open + 1, close - open - 1));
        pos = close + 1;
    }
}

// An unsigned decimal after at most one "+"; anything else, or beyond 64 bits, is the default 4.
int seq_width(std::string_view arg) {
    if (arg.starts_with('+'))
        arg.remove_prefix(1);
    if (arg.empty())
        return 4;
    std::uint64_t v = 0;
    for (char c : arg) {
        if (c < '0' || c > '9')
            return 4;
        const auto d = static_cast<std::uint64_t>(c - '0');
        if (v > (UINT64_MAX - d) / 10)
            return 4;
        v = v * 10 + d;
    }
    return static_cast<int>(std::clamp<std::uint64_t>(v, 1, 9));
}

std::string date_text(std::int64_t ms) {
    const LocalTime t = local_time(ms);
    return fmt::format("{:04}-{:02}-{:02}", t.year, t.month, t.day);
}

std::string token_value(const Token& t, const NameCtx& c) {
    const std::string& n = t.name;
    if (n == "show")
        return clean_value(c.show);
    if (n == "client")
        return clean_value(c.client);
    if (n == "card")
        return clean_value(c.card);
    if (n == "camera")
        return clean_value(c.camera);
    if (n == "original")
        return clean_value(c.original);
    if (n == "segment")
        return clean_value(c.segment);
    if (n == "date")
        return date_text(c.shot_ms);
    if (n == "showdate")
        return date_text(c.show_ms);
    if (n == "seq")
        return fmt::format("{:0{}}", c.seq, seq_width(t.arg));
    if (n == "segno")
        return c.segno == 0 ? std::string() : fmt::format("{:02}", c.segno);
    if (n == "yyyy" || n == "yy" || n == "mm" || n == "dd" || n == "time") {
        const LocalTime lt = local_time(c.shot_ms);
        if (n == "yyyy")
            return fmt::format("{:04}", lt.year);
        if (n == "yy") {
            int yy = lt.year % 100;
            return fmt::format("{:02}", yy < 0 ? yy + 100 : yy);
        }
        if (n == "mm")
            return fmt::format("{:02}", lt.month);
        if (n == "dd")
            return fmt::format("{:02}", lt.day);
        return fmt::format("{:02}{:02}{:02}", lt.hour, lt.minute, lt.second);
    }
    return {};
}

std::string_view strip_dots(std::string_view s) {
    while (s.starts_with('.'))
        s.remove_prefix(1);
    while (s.ends_with('.'))
        s.remove_suffix(1);
    return s;
}

std::string separators_to_hyphens(std::string s) {
    std::replace(s.begin(), s.end(), '/', '-');
    std::replace(s.begin(), s.end(), '\\', '-');
    return s;
}

} // namespace

std::string expand(std::string_view tmpl, const NameCtx& ctx) {
    std::string out;
    scan(
        tmpl, [&](std::string_view text) { out += text; },
        [&](std::string_view inside) { out += token_value(split_token(inside), ctx); });
    return out;
}

std::string clean_value(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    std::size_t pos = 0;
    while (auto cp = utf8::next(value, pos)) {
        if (*cp == '/' || *cp == ':' || *cp == '\\' || is_control(*cp))
            out.push_back('-');
        else
            utf8::append(out, *cp);
    }
    return std::string(utf8::trim(out));
}

std::optional<std::string> name_part(std::string_view text) {
    const std::string_view trimmed = utf8::trim(strip_dots(utf8::trim(text)));
    std::string name;
    name.reserve(trimmed.size());
    bool only_dots = true; // and white space
    std::size_t pos = 0;
    while (auto cp = utf8::next(trimmed, pos)) {
        if (is_control(*cp))
            continue;
        const std::size_t start = name.size();
        utf8::append(name, *cp);
        if (*cp != '.' && !utf8::trim(std::string_view(name).substr(start)).empty())
            only_dots = false;
    }
    // One stripping pass leaves ". .. ." as ".." and "\x01..\x01" as "..": a name of nothing but
    // dots and spaces is no name.
    if (name.empty() || only_dots)
        return std::nullopt;
    std::size_t end = 0, chars = 0;
    while (chars < kMaxNameChars && utf8::next(name, end))
        ++chars;
    name.resize(end);
    return name;
}

std::string render_stem(std::string_view tmpl, const NameCtx& ctx) {
    if (auto stem = name_part(separators_to_hyphens(expand(tmpl, ctx))))
        return std::move(*stem);
    // The original comes from the card uncleaned; it must not bring a separator either.
    if (auto stem = name_part(separators_to_hyphens(ctx.original)))
        return std::move(*stem);
    return "file";
}

std::filesystem::path render_folder(std::string_view tmpl, const NameCtx& ctx) {
    const std::string text = expand(tmpl, ctx);
    std::filesystem::path out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto sep = text.find_first_of("/\\", start);
        const auto end = sep == std::string::npos ? text.size() : sep;
        if (auto piece = name_part(std::string_view(text).substr(start, end - start)))
            out /= *piece;
        if (sep == std::string::npos)
            break;
        start = sep + 1;
    }
    return out;
}

std::vector<std::string> unknown_tokens(std::string_view tmpl) {
    std::vector<std::string> out;
    scan(
        tmpl, [](std::string_view) {},
        [&](std::string_view inside) {
            std::string name = split_token(inside).name;
            if (std::find(kTokens.begin(), kTokens.end(), name) != kTokens.end())
                return;
            if (std::find(out.begin(), out.end(), name) == out.end())
                out.push_back(std::move(name));
        });
    return out;
}

} // namespace kesta::ingest::naming
