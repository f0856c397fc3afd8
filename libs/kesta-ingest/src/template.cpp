// Naming templates.
#include <kesta/ingest/template.hpp>

#include <algorithm>
#include <array>
#include <unordered_map>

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

// Leading blanks and dots (name_part drops them) are not part of the name; past this many
// characters of them a component holds no name worth waiting for.
constexpr std::size_t kMaxPieceChars = 1000;

// One component (a folder name, or the whole stem) as the template fills it. It takes text until
// it holds 120 characters of name after what name_part drops in front, and nothing after that:
// the rest of a long template is never expanded for it.
class Piece {
public:
    explicit Piece(bool stem) : stem_(stem) {}

    bool full() const { return kept_ >= kMaxNameChars || raw_ >= kMaxPieceChars; }
    bool empty() const { return text_.empty(); }

    void add(std::string_view s) {
        std::size_t pos = 0;
        while (!full()) {
            auto cp = utf8::next(s, pos);
            if (!cp)
                return;
            char32_t c = *cp;
            if (refused_by_portable_disks(c) || (stem_ && (c == '/' || c == '\\')))
                c = '-';
            ++raw_;
            step_lead(c);
            utf8::append(text_, c);
        }
    }

    // The name, cut at its 120th character; one the cut left ending in a blank or dot loses them.
    std::optional<std::string> name() const {
        auto name = name_part(text_);
        if (!name || !full() || kept_ < kMaxNameChars)
            return name;
        std::string_view v = *name;
        while (!v.empty()) {
            std::size_t last = v.size() - 1;
            while (last > 0 && (static_cast<unsigned char>(v[last]) & 0xC0) == 0x80)
                --last;
            std::size_t at = last;
            const auto cp = utf8::next(v, at);
            if (!cp || (*cp != '.' && !utf8::is_white_space(*cp)))
                break;
            v.remove_suffix(v.size() - last);
        }
        if (v.empty())
            return std::nullopt;
        return std::string(v);
    }

private:
    // name_part drops leading blanks, then dots, then blanks; controls never count.
    void step_lead(char32_t c) {
        const bool blank = utf8::is_white_space(c);
        switch (lead_) {
        case 0:
            if (blank)
                return;
            if (c == '.') {
                lead_ = 1;
                return;
            }
            break;
        case 1:
            if (c == '.')
                return;
            if (blank) {
                lead_ = 2;
                return;
            }
            break;
        case 2:
            if (blank)
                return;
            break;
        default:
            break;
        }
        lead_ = 3;
        if (!is_control(c))
            ++kept_;
    }

    bool stem_;
    std::string text_;
    int lead_ = 0;
    std::size_t kept_ = 0, raw_ = 0;
};

// Text token values are computed once per rendering and only when a piece still takes text.
class Values {
public:
    explicit Values(const NameCtx& ctx) : ctx_(ctx) {}
    const std::string& of(const Token& t) {
        const std::string key = t.name == "seq" ? "seq:" + std::string(t.arg) : t.name;
        auto it = cache_.find(key);
        if (it == cache_.end())
            it = cache_.emplace(key, token_value(t, ctx_)).first;
        return it->second;
    }

private:
    const NameCtx& ctx_;
    std::unordered_map<std::string, std::string> cache_;
};

} // namespace

bool refused_by_portable_disks(char32_t cp) {
    switch (cp) {
    case '<':
    case '>':
    case ':':
    case '"':
    case '|':
    case '?':
    case '*':
        return true;
    default:
        return false;
    }
}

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
    Values values(ctx);
    Piece piece(true);
    // A full piece ends the rendering: a stem has no second component.
    std::size_t pos = 0;
    while (pos < tmpl.size() && !piece.full()) {
        const auto open = tmpl.find('{', pos);
        const auto close = open == std::string_view::npos ? open : tmpl.find('}', open + 1);
        if (close == std::string_view::npos) {
            piece.add(tmpl.substr(pos));
            break;
        }
        piece.add(tmpl.substr(pos, open - pos));
        if (!piece.full())
            piece.add(values.of(split_token(tmpl.substr(open + 1, close - open - 1))));
        pos = close + 1;
    }
    if (auto stem = piece.name())
        return std::move(*stem);
    // The original comes from the card uncleaned; it must not bring a separator either.
    Piece original(true);
    original.add(ctx.original);
    if (auto stem = original.name())
        return std::move(*stem);
    return "file";
}

std::filesystem::path render_folder(std::string_view tmpl, const NameCtx& ctx) {
    Values values(ctx);
    std::filesystem::path out;
    Piece piece(false);
    const auto close_piece = [&] {
        if (auto name = piece.name())
            out /= *name;
        piece = Piece(false);
    };
    // Literal text in pieces between separators; token values never hold one (clean_value).
    const auto literal = [&](std::string_view text) {
        std::size_t start = 0;
        for (;;) {
            const auto sep = text.find_first_of("/\\", start);
            piece.add(text.substr(start, sep == std::string_view::npos ? sep : sep - start));
            if (sep == std::string_view::npos)
                return;
            close_piece();
            start = sep + 1;
        }
    };
    std::size_t pos = 0;
    while (pos < tmpl.size()) {
        const auto open = tmpl.find('{', pos);
        const auto close = open == std::string_view::npos ? open : tmpl.find('}', open + 1);
        if (close == std::string_view::npos) {
            literal(tmpl.substr(pos));
            break;
        }
        literal(tmpl.substr(pos, open - pos));
        // A full piece skips its tokens unexpanded until the template's next separator.
        if (!piece.full())
            piece.add(values.of(split_token(tmpl.substr(open + 1, close - open - 1))));
        pos = close + 1;
    }
    close_piece();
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
