// The XMP reader and editor on arbitrary bytes: packet search in file bytes, tokenizing, reference
// decoding and field extraction; then an edit whose values come from the first bytes. Token offsets
// must stay inside the text; whatever the editor returns must tokenize again, and on packets whose
// structure and namespace declarations are plain, reading it back must give the values written.
#include "kesta/base/utf8.hpp"
#include "kesta/core/tags.hpp"
#include "kesta/core/xmp_edit.hpp"
#include "kesta/core/xmp_read.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace xmp = kesta::core::xmp;

namespace {

[[noreturn]] void broken(const char* what, std::string_view text) {
    std::fprintf(stderr, "%s\n---\n%.*s\n---\n", what, static_cast<int>(text.size()), text.data());
    std::abort();
}

void check_tokens(std::string_view text) {
    auto toks = xmp::tokenize(text);
    if (!toks)
        return;
    for (const auto& tok : *toks) {
        if (const auto* s = std::get_if<xmp::StartTag>(&tok)) {
            if (s->start >= s->end || s->end > text.size() || s->attrs_end > s->end)
                std::abort();
            for (const auto& a : s->attrs)
                if (a.start < s->start || a.end > s->end || a.start >= a.end)
                    std::abort();
        } else if (const auto* e = std::get_if<xmp::EndTag>(&tok)) {
            if (e->start >= e->end || e->end > text.size())
                std::abort();
        }
    }
}

// Packets on which the reader and the editor must agree: every open tag closed, each prefix
// declared once and nothing declared after the first description, the reader's fallback prefixes
// never bound elsewhere (xmp and dc only on the first description itself, where the editor picks
// numbered prefixes), and no prefix used without a declaration or a fallback.
bool plain(std::string_view text) {
    auto toks = xmp::tokenize(text);
    if (!toks)
        return false;
    constexpr std::array<std::pair<std::string_view, std::string_view>, 5> kFallbacks = {{
        {"xmp", xmp::kNsXmp},
        {"xap", xmp::kNsXmp},
        {"dc", xmp::kNsDc},
        {"rdf", xmp::kNsRdf},
        {"lr", xmp::kNsLr},
    }};
    xmp::PrefixMap map;
    std::vector<std::string_view> used;
    std::size_t depth = 0;
    bool after_first = false;
    for (const auto& tok : *toks) {
        if (const auto* s = std::get_if<xmp::StartTag>(&tok)) {
            xmp::PrefixMap own;
            xmp::collect_namespaces(own, s->attrs);
            std::size_t declarations = 0;
            for (const auto& a : s->attrs)
                declarations += a.name == "xmlns" || a.name.starts_with("xmlns:");
            if (declarations != own.size() || (after_first && !own.empty()))
                return false;
            xmp::PrefixMap now = map;
            now.insert(own.begin(), own.end());
            const auto name = xmp::resolve_name(now, s->name);
            const bool description = name.ns == xmp::kNsRdf && name.local == "Description";
            for (const auto& [prefix, uri] : own) {
                if (map.contains(prefix))
                    return false;
                for (const auto& [fp, fns] : kFallbacks)
                    if (prefix == fp && uri != fns && !(description && (fp == "xmp" || fp == "dc")))
                        return false;
            }
            map = std::move(now);
            after_first = after_first || description;
            used.push_back(s->name);
            for (const auto& a : s->attrs)
                used.push_back(a.name);
            depth += !s->self_closing;
        } else if (std::holds_alternative<xmp::EndTag>(tok)) {
            if (depth == 0)
                return false;
            --depth;
        }
    }
    if (depth != 0)
        return false;
    for (std::string_view name : used) {
        const auto colon = name.find(':');
        const std::string_view prefix =
            colon == std::string_view::npos ? std::string_view() : name.substr(0, colon);
        if (prefix.empty() || prefix == "xmlns" || prefix == "xml" || map.contains(std::string(prefix)))
            continue;
        if (std::none_of(kFallbacks.begin(), kFallbacks.end(),
                         [&](const auto& f) { return f.first == prefix; }))
            return false;
    }
    return true;
}

// What the reader must find as keywords: the cleaned names as a bag writes them (controls other than
// tab and line feed dropped), trimmed, empty items skipped.
std::optional<std::vector<std::string>> keywords_read_back(const std::vector<std::string>& keywords) {
    const auto cleaned = kesta::core::clean_names(keywords);
    if (cleaned.empty())
        return std::nullopt;
    std::vector<std::string> out;
    for (const auto& k : cleaned) {
        std::string kept;
        for (const char c : k)
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n')
                kept += c;
        const std::string_view t = kesta::utf8::trim(kept);
        if (!t.empty())
            out.emplace_back(t);
    }
    return out;
}

void check_edit(std::string_view bytes) {
    // Layout: rating, label choice, flags and keyword count, then each keyword as a length byte
    // and its bytes; the rest is the packet.
    if (bytes.size() < 3)
        return;
    constexpr std::array<const char*, 10> kLabels = {nullptr, "red",    "orange", "yellow", "green",
                                                     "blue",  "purple", "pink",   "aqua",   "Red"};
    xmp::XmpEdit e;
    e.rating = static_cast<std::int8_t>(bytes[0]);
    if (const char* l = kLabels[static_cast<unsigned char>(bytes[1]) % kLabels.size()])
        e.label = l;
    const auto flags = static_cast<unsigned char>(bytes[2]);
    const bool use_template = flags & 0x80;
    std::size_t at = 3;
    for (unsigned n = flags & 0x07; n > 0 && at < bytes.size(); --n) {
        const std::size_t len =
            std::min<std::size_t>(static_cast<unsigned char>(bytes[at]), bytes.size() - at - 1);
        e.keywords.emplace_back(bytes.substr(at + 1, len));
        at += 1 + len;
    }
    const std::string_view packet = bytes.substr(std::min(at, bytes.size()));
    const std::optional<std::string_view> in = use_template ? std::nullopt : std::optional(packet);

    auto out = xmp::edit_xmp(in, e);
    if (!out)
        return;
    if (!xmp::tokenize(*out))
        broken("edited text does not tokenize", *out);
    const std::string_view source = in.value_or(xmp::kXmpTemplate);
    if (!plain(source) || !std::all_of(e.keywords.begin(), e.keywords.end(), kesta::utf8::is_valid))
        return;
    auto f = xmp::parse_fields(*out);
    if (!f)
        broken("edited text does not parse", *out);
    if (f->rating != std::clamp<std::int64_t>(e.rating, 0, 5))
        broken("rating not read back", *out);
    const auto label = e.label ? xmp::label_to_xmp(*e.label) : std::nullopt;
    if (f->label != (label ? std::optional<std::string>(*label) : std::nullopt))
        broken("label not read back", *out);
    if (f->keywords != keywords_read_back(e.keywords))
        broken("keywords not read back", *out);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (auto packet = xmp::find_packet(bytes)) {
        if (packet->data() < bytes.data() || packet->data() + packet->size() > bytes.data() + bytes.size())
            std::abort();
        (void)xmp::parse_fields(*packet);
    }
    check_tokens(bytes);
    (void)xmp::parse_fields(bytes);
    (void)xmp::unescape(bytes);
    (void)xmp::parse_rating(bytes);
    (void)xmp::label_from_xmp(bytes);
    check_edit(bytes);
    return 0;
}
