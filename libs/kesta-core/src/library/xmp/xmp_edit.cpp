// The minimal-change XMP editor. The packet is tokenized once and surveyed in one pass; every change
// is queued as a span of the original text and its replacement, and the spans are spliced into one
// copy at the end, so an error anywhere leaves nothing half-written.
#include "kesta/core/xmp_edit.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/tags.hpp"
#include "kesta/core/xmp_read.hpp"
#include "xmp_internal.hpp"

#include <algorithm>
#include <limits>
#include <utility>

namespace kesta::core::xmp {

namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

struct Edit {
    std::size_t start = 0;
    std::size_t end = 0;
    std::string text;
};

// What one pass over the tokens learns; positions are token indexes.
struct Survey {
    PrefixMap prefixes; // the whole packet's
    PrefixMap snapshot; // as it stood at the first rdf:Description, its own declarations included
    std::vector<std::size_t> descriptions, ratings, labels, subjects, hierarchicals;
    std::vector<std::size_t> end_of; // start tag -> the end tag that closes it, or kNone
};

Survey survey(const std::vector<Tok>& toks) {
    Survey s;
    s.end_of.assign(toks.size(), kNone);
    std::vector<std::size_t> open;
    for (std::size_t i = 0; i < toks.size(); ++i) {
        if (const auto* tag = std::get_if<StartTag>(&toks[i])) {
            collect_namespaces(s.prefixes, tag->attrs);
            const ResolvedName name = resolve_name(s.prefixes, tag->name);
            if (is_name(name, kNsRdf, "Description")) {
                if (s.descriptions.empty())
                    s.snapshot = s.prefixes;
                s.descriptions.push_back(i);
            } else if (is_name(name, kNsXmp, "Rating")) {
                s.ratings.push_back(i);
            } else if (is_name(name, kNsXmp, "Label")) {
                s.labels.push_back(i);
            } else if (is_name(name, kNsDc, "subject")) {
                s.subjects.push_back(i);
            } else if (is_name(name, kNsLr, "hierarchicalSubject")) {
                s.hierarchicals.push_back(i);
            }
            if (!tag->self_closing)
                open.push_back(i);
        } else if (std::holds_alternative<EndTag>(toks[i])) {
            // End tag names are never compared: whatever is open on top is closed.
            if (!open.empty()) {
                s.end_of[open.back()] = i;
                open.pop_back();
            }
        }
    }
    return s;
}

void append_escaped(std::string& out, std::string_view item) {
    for (const char c : item) {
        switch (c) {
        case '"':
            out += "&quot;";
            break;
        case '&':
            out += "&amp;";
            break;
        case '\'':
            out += "&apos;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            if (static_cast<unsigned char>(c) >= 0x20 || c == '\t' || c == '\n')
                out += c;
        }
    }
}

// One edit while it queues its changes.
class Editor {
public:
    Editor(std::string_view text, const std::vector<Tok>& toks, const Survey& s)
        : text_(text), toks_(toks), s_(s) {}

    const StartTag& tag(std::size_t i) const { return std::get<StartTag>(toks_[i]); }
    const StartTag& first() const { return tag(s_.descriptions.front()); }
    const EndTag* end_tag(std::size_t i) const {
        return s_.end_of[i] == kNone ? nullptr : &std::get<EndTag>(toks_[s_.end_of[i]]);
    }

    void queue(std::size_t start, std::size_t end, std::string replacement) {
        edits_.push_back(Edit{start, end, std::move(replacement)});
    }

    // The element from its "<" through its end tag (or the tag itself when self-closing); none
    // when it has no matching end tag.
    std::optional<std::pair<std::size_t, std::size_t>> element_span(std::size_t i) const {
        const StartTag& t = tag(i);
        if (t.self_closing)
            return std::pair{t.start, t.end};
        if (const EndTag* e = end_tag(i))
            return std::pair{t.start, e->end};
        return std::nullopt;
    }

    // A Rating or Label element gets `value` as its only content, or goes when there is none.
    Result<void, CoreError> queue_edit(std::size_t i, std::optional<std::string_view> value) {
        const StartTag& t = tag(i);
        if (!value) {
            if (auto span = element_span(i))
                queue(span->first, span->second, {});
            return {};
        }
        if (t.self_closing) {
            const std::string name(t.name);
            queue(t.start, t.end, "<" + name + ">" + std::string(*value) + "</" + name + ">");
            return {};
        }
        const EndTag* e = end_tag(i);
        if (!e)
            return fail(xmp_error("unbalanced tags"));
        queue(t.end, e->start, std::string(*value));
        return {};
    }

    // The prefix under which new properties of `ns` go on the first description; a declaration is
    // added to the new attributes when none is in force there.
    std::string namespace_decls(std::string_view ns, std::string_view preferred) {
        for (const auto& [declared_ns, prefix] : declared_)
            if (declared_ns == ns)
                return prefix;
        if (auto it = s_.snapshot.find(preferred); it != s_.snapshot.end() && it->second == ns)
            return std::string(preferred);
        const std::string* smallest = nullptr;
        for (const auto& [prefix, uri] : s_.snapshot)
            // A prefix holding ":" could never be split off a name again.
            if (uri == ns && !prefix.empty() && prefix.find(':') == std::string::npos &&
                (!smallest || prefix < *smallest))
                smallest = &prefix;
        if (smallest)
            return *smallest;
        std::string prefix(preferred);
        if (declared_on_first(preferred)) {
            // Declaring it again would give the description the same attribute twice.
            for (int n = 1;; ++n) {
                prefix = std::string(preferred) + std::to_string(n);
                if (!s_.prefixes.contains(prefix))
                    break;
            }
        }
        new_attrs += " xmlns:" + prefix + "=\"" + std::string(ns) + "\"";
        declared_.emplace_back(std::string(ns), prefix);
        return prefix;
    }

    // Sorts the queue (ties keep their order), refuses overlaps and splices into one copy.
    Result<std::string, CoreError> apply() {
        std::stable_sort(edits_.begin(), edits_.end(), [](const Edit& a, const Edit& b) {
            return a.start != b.start ? a.start < b.start : a.end < b.end;
        });
        std::size_t reach = 0;
        std::size_t size = text_.size();
        for (const Edit& e : edits_) {
            if (e.start < reach)
                return fail(xmp_error("overlapping edits"));
            reach = e.end;
            size = size - (e.end - e.start) + e.text.size();
        }
        std::string out;
        out.reserve(size);
        std::size_t at = 0;
        for (const Edit& e : edits_) {
            out.append(text_.substr(at, e.start - at));
            out.append(e.text);
            at = e.end;
        }
        out.append(text_.substr(at));
        return out;
    }

    std::string new_attrs;    // for the first description's start tag
    std::string new_children; // for the end of the first description

private:
    bool declared_on_first(std::string_view prefix) const {
        for (const Attr& a : first().attrs)
            if (a.name.starts_with("xmlns:") && a.name.substr(6) == prefix)
                return true;
        return false;
    }

    std::string_view text_;
    const std::vector<Tok>& toks_;
    const Survey& s_;
    std::vector<Edit> edits_;
    std::vector<std::pair<std::string, std::string>> declared_; // namespace, prefix
};

std::string_view last_segment(std::string_view entry) {
    const auto bar = entry.rfind('|');
    return bar == std::string_view::npos ? entry : entry.substr(bar + 1);
}

// The trimmed, decoded text pieces between a start tag and its end tag.
std::vector<std::string> text_pieces(const std::vector<Tok>& toks, std::size_t from, std::size_t to) {
    std::vector<std::string> out;
    for (std::size_t i = from + 1; i < to; ++i)
        if (const auto* t = std::get_if<Text>(&toks[i])) {
            const std::string decoded = t->cdata ? std::string(t->raw) : unescape(t->raw);
            const std::string_view piece = utf8::trim(decoded);
            if (!piece.empty())
                out.emplace_back(piece);
        }
    return out;
}

// The hierarchical entries kept in step with the keywords: per keyword the first entry whose last
// segment names it (ignoring case), else the keyword itself.
std::vector<std::string> hierarchical_entries(const std::vector<std::string>& existing,
                                              const std::vector<std::string>& keywords) {
    std::vector<std::string> lowered;
    lowered.reserve(existing.size());
    for (const auto& e : existing)
        lowered.push_back(utf8::to_lower_full(last_segment(e)));
    std::vector<std::string> out;
    out.reserve(keywords.size());
    for (const auto& k : keywords) {
        const std::string key = utf8::to_lower_full(k);
        const auto it = std::find(lowered.begin(), lowered.end(), key);
        out.push_back(it == lowered.end() ? k : existing[static_cast<std::size_t>(it - lowered.begin())]);
    }
    return out;
}

} // namespace

std::string write_bag(std::string_view property, std::string_view rdf_prefix,
                      std::span<const std::string> items) {
    const std::string rdf(rdf_prefix);
    std::string out = "<" + std::string(property) + ">\n    <" + rdf + ":Bag>";
    for (const auto& item : items) {
        out += "\n     <" + rdf + ":li>";
        append_escaped(out, item);
        out += "</" + rdf + ":li>";
    }
    out += "\n    </" + rdf + ":Bag>\n   </" + std::string(property) + ">";
    return out;
}

Result<std::string, CoreError> edit_xmp(std::optional<std::string_view> current, const XmpEdit& edit) {
    const std::string_view text = current.value_or(kXmpTemplate);
    KESTA_TRY(toks, tokenize(text));
    const Survey s = survey(toks);
    if (s.descriptions.empty())
        return fail(xmp_error("no rdf:Description to edit"));
    Editor ed(text, toks, s);
    const StartTag& first = ed.first();

    const auto colon = first.name.find(':');
    const std::string rdf_prefix(colon == std::string_view::npos ? "rdf" : first.name.substr(0, colon));
    const std::string rating = std::to_string(std::clamp<std::int64_t>(edit.rating, 0, 5));
    const std::optional<std::string_view> label = edit.label ? label_to_xmp(*edit.label) : std::nullopt;

    // Description attributes, resolved with the whole packet's declarations.
    bool rating_written = false;
    bool label_written = false;
    for (const std::size_t d : s.descriptions) {
        for (const Attr& a : ed.tag(d).attrs) {
            const ResolvedName name = resolve_name(s.prefixes, a.name);
            if (is_name(name, kNsXmp, "Rating")) {
                ed.queue(a.start, a.end, std::string(a.name) + "=\"" + rating + "\"");
                rating_written = true;
            } else if (is_name(name, kNsXmp, "Label")) {
                if (label) {
                    ed.queue(a.start, a.end, std::string(a.name) + "=\"" + std::string(*label) + "\"");
                } else {
                    std::size_t from = a.start;
                    while (from > 0 && is_tag_space(text[from - 1]))
                        --from;
                    ed.queue(from, a.end, {});
                }
                label_written = true;
            }
        }
    }

    // Rating and Label elements.
    for (const std::size_t r : s.ratings)
        KESTA_CHECK(ed.queue_edit(r, rating));
    for (const std::size_t l : s.labels)
        KESTA_CHECK(ed.queue_edit(l, label));
    rating_written = rating_written || !s.ratings.empty();
    label_written = label_written || !s.labels.empty();

    // New attributes for the first description.
    if (!rating_written) {
        const std::string prefix = ed.namespace_decls(kNsXmp, "xmp");
        ed.new_attrs += " " + prefix + ":Rating=\"" + rating + "\"";
    }
    if (!label_written && label) {
        const std::string prefix = ed.namespace_decls(kNsXmp, "xmp");
        ed.new_attrs += " " + prefix + ":Label=\"" + std::string(*label) + "\"";
    }

    // Keywords: the first dc:subject is rewritten as a bag, the others go.
    const std::vector<std::string> keywords = clean_names(edit.keywords);
    if (s.subjects.empty()) {
        if (!keywords.empty()) {
            const std::string prefix = ed.namespace_decls(kNsDc, "dc");
            ed.new_children += "\n   " + write_bag(prefix + ":subject", rdf_prefix, keywords);
        }
    } else {
        for (std::size_t n = 0; n < s.subjects.size(); ++n) {
            const std::size_t i = s.subjects[n];
            if (auto span = ed.element_span(i))
                ed.queue(span->first, span->second,
                         n == 0 && !keywords.empty() ? write_bag(ed.tag(i).name, rdf_prefix, keywords)
                                                     : std::string());
        }
    }

    // Hierarchical keywords follow the keywords; they are never created.
    for (std::size_t n = 0; n < s.hierarchicals.size(); ++n) {
        const std::size_t i = s.hierarchicals[n];
        const auto span = ed.element_span(i);
        if (!span)
            continue;
        std::string replacement;
        if (n == 0) {
            const std::vector<std::string> existing =
                ed.tag(i).self_closing ? std::vector<std::string>{} : text_pieces(toks, i, s.end_of[i]);
            const std::vector<std::string> entries = hierarchical_entries(existing, keywords);
            if (!entries.empty())
                replacement = write_bag(ed.tag(i).name, rdf_prefix, entries);
        }
        ed.queue(span->first, span->second, std::move(replacement));
    }

    // Only the first description receives what is new.
    if (first.self_closing) {
        std::string closing = ed.new_attrs;
        if (ed.new_children.empty())
            closing += "/>";
        else
            closing += ">" + ed.new_children + "\n  </" + std::string(first.name) + ">";
        ed.queue(first.attrs_end, first.end, std::move(closing));
    } else {
        if (!ed.new_attrs.empty())
            ed.queue(first.attrs_end, first.attrs_end, ed.new_attrs);
        if (!ed.new_children.empty()) {
            const EndTag* close = ed.end_tag(s.descriptions.front());
            if (!close)
                return fail(xmp_error("unbalanced tags"));
            std::size_t at = close->start;
            while (at > first.end && (text[at - 1] == ' ' || text[at - 1] == '\t'))
                --at;
            ed.queue(at, at, ed.new_children);
        }
    }
    return ed.apply();
}

} // namespace kesta::core::xmp
