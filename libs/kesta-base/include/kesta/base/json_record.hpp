#pragma once
// Record and choice descriptions: one field list per record, read by one generic reader from a
// text or a parsed value and written by one generic writer as text or as a Value.
//
//   struct Query {
//       std::uint32_t seed = 0;
//       std::string sort = "dateAdded";
//       std::uint8_t tolerance = 0;
//       std::optional<std::string> note;
//       std::optional<std::int64_t> limit;
//       std::optional<std::optional<std::string>> color;  // absent / null / value
//       std::vector<std::string> tiers;
//       std::filesystem::path dir;
//   };
//   template <> struct kesta::json::Record<Query> {
//       static constexpr std::string_view name = "Query";      // "struct Query" in failure texts
//       static constexpr auto fields = StaticList{              // declaration order = write order
//           req("seed", &Query::seed),                          // must be present
//           dflt("sort", &Query::sort),                         // absent: as in a fresh Query{}
//           dflt("tolerance", &Query::tolerance, 20),           // absent: 20
//           opt("note", &Query::note).omit_none(),              // absent or null: none; left out when none
//           opt("limit", &Query::limit).no_null(),              // absent: none; null fails
//           tri("color", &Query::color),                        // left out when absent, null when cleared
//           dflt("tiers", &Query::tiers).omit_empty(),          // left out when empty
//           req("dir", &Query::dir).strict(),                   // bad UTF-8 fails the write, not U+FFFD
//       };
//       static constexpr bool seq_form = true;                  // [seed, sort, ...] reads too
//       // optional: seq_complete (the array form holds every field, optional ones too) and
//       // deny_unknown (a key the record does not have fails instead of being skipped)
//   };
//   // A nested record's keys written inline (write-only): flat(&Event::error).
//
//   enum class Mode { All, Any };                               // plain: "all", or {"all": null}
//   template <> struct kesta::json::Enum<Mode> {
//       static constexpr std::string_view name = "Mode";
//       static constexpr auto variants = names<Mode>({{Mode::All, "all"}, {Mode::Any, "any"}});
//   };
//
//   struct Beside {};
//   struct Folder { std::string path; };                        // Record<Folder>, named "Dest::Folder"
//   using Dest = std::variant<Beside, Folder>;                  // or a class derived from a variant
//   template <> struct kesta::json::Enum<Dest> {
//       static constexpr std::string_view name = "Dest";
//       static constexpr auto tagging = Tagging::Internal;      // {"kind": "folder", "path": ...}
//       static constexpr std::string_view tag = "kind";
//       static constexpr auto variants = StaticList{unit<Beside>("beside"), alt<Folder>("folder")};
//       // optional: seq_form (["folder", "/x"]), index_tags_when_nested (0/1 tags below the top)
//   };
//   // Adjacent tagging: tagging = Tagging::Adjacent, plus `content` = "emails", with variants
//   // unit<Anyone>("anyone_with_link", "Share::AnyoneWithLink") and
//   // newtype("emails", &Emails::list, "Share::Emails").
//   // External tagging: tagging = Tagging::External and no `tag`; the object's one key names the
//   // variant ({"folder": {"path": ...}}, {"error": "text"} for a newtype, {"beside": null}).
//
//   auto q = json::from_json<Query>(text);   // Result<Query, Error>, positions in the message
//   auto d = json::from_value<Dest>(value);  // no positions
//   auto t = json::to_json(*q);              // compact; to_json_pretty and to_value likewise
//   auto a = json::Args("cmd", call).get<Query>("query");       // "invalid args `query` for ..."
#include "kesta/base/json_codec.hpp"
#include "kesta/base/static_list.hpp"

#include <array>
#include <string_view>
#include <utility>
#include <variant>

namespace kesta::json {

enum class Presence : std::uint8_t { Required, Optional, Defaulted, ThreeState };
enum class WriteIf : std::uint8_t { Always, NotNone, NotEmpty };

struct NoDefault {};

template <Presence P, class C, class M, class D = NoDefault, WriteIf W = WriteIf::Always, bool Strict = false,
          bool NoNull = false>
struct Field {
    static constexpr Presence presence = P;
    static constexpr WriteIf write_if = W;
    static constexpr bool strict_paths = Strict;
    static constexpr bool refuses_null = NoNull;
    using Class = C;
    using Member = M;

    std::string_view key;
    M C::* member;
    D def{};

    // Left out when the optional value is none (or, three-state, absent).
    constexpr Field<P, C, M, D, WriteIf::NotNone, Strict, NoNull> omit_none() const {
        return {key, member, def};
    }
    // Left out when the list or map is empty.
    constexpr Field<P, C, M, D, WriteIf::NotEmpty, Strict, NoNull> omit_empty() const {
        return {key, member, def};
    }
    // A path that is not valid UTF-8 fails the whole write instead of being repaired.
    constexpr Field<P, C, M, D, W, true, NoNull> strict() const { return {key, member, def}; }
    // An optional value whose key may be left out but never hold null: null fails as it does
    // for the value itself, and absent stays none.
    constexpr Field<P, C, M, D, W, Strict, true> no_null() const {
        static_assert(P == Presence::Optional, "only an optional field can refuse null");
        return {key, member, def};
    }
};

// The fields of a nested record written inline into this one (write-only).
template <class C, class M>
struct Flat {
    M C::* member;
};

template <class C, class M>
constexpr Field<Presence::Required, C, M> req(std::string_view key, M C::* m) {
    return {key, m};
}
template <class C, class M>
constexpr Field<Presence::Optional, C, M> opt(std::string_view key, M C::* m) {
    return {key, m};
}
// Absent: the member keeps the value of a freshly built record (its initialiser).
template <class C, class M>
constexpr Field<Presence::Defaulted, C, M> dflt(std::string_view key, M C::* m) {
    return {key, m};
}
// Absent: the member takes `def`.
template <class C, class M, class D>
constexpr Field<Presence::Defaulted, C, M, D> dflt(std::string_view key, M C::* m, D def) {
    return {key, m, def};
}
// Absent, null and a value are three states: std::optional<std::optional<U>>.
template <class C, class M>
constexpr Field<Presence::ThreeState, C, M, NoDefault, WriteIf::NotNone> tri(std::string_view key, M C::* m) {
    return {key, m};
}
template <class C, class M>
constexpr Flat<C, M> flat(M C::* m) {
    return {m};
}

// Variants of a plain choice (a C++ enum), written as their name.
template <class E>
struct Named {
    E value;
    std::string_view name;
};
template <class E, std::size_t N>
constexpr std::array<Named<E>, N> names(const Named<E> (&list)[N]) {
    std::array<Named<E>, N> out{};
    for (std::size_t i = 0; i < N; ++i)
        out[i] = list[i];
    return out;
}

// Variants of a tagged choice (a std::variant, or a class derived from one).
enum class Tagging : std::uint8_t { Internal, Adjacent, External };
enum class AltKind : std::uint8_t { Unit, Struct, Newtype };

template <AltKind K, class A, class M = void*>
struct Alt {
    static constexpr AltKind kind = K;
    using Type = A;
    std::string_view name;
    // "Share::AnyoneWithLink": names a unit or newtype variant in failure texts.
    std::string_view display{};
    M member{};
};

template <class A>
constexpr Alt<AltKind::Unit, A> unit(std::string_view name, std::string_view display = {}) {
    return {name, display};
}
// A variant with keys of its own, described by Record<A> (named "Choice::Variant").
template <class A>
constexpr Alt<AltKind::Struct, A> alt(std::string_view name) {
    return {name};
}
// Adjacently or externally tagged only: the content is the one member `m`.
template <class A, class M>
constexpr Alt<AltKind::Newtype, A, M A::*> newtype(std::string_view name, M A::* m,
                                                   std::string_view display = {}) {
    return {name, display, m};
}

namespace detail {

template <class T>
using FieldsOf = std::remove_cvref_t<decltype(Record<T>::fields)>;

template <class T>
constexpr std::size_t field_count = FieldsOf<T>::size;

template <class F>
struct IsFlat : std::false_type {};
template <class C, class M>
struct IsFlat<Flat<C, M>> : std::true_type {};

template <class T>
constexpr bool seq_form() {
    if constexpr (requires { Record<T>::seq_form; })
        return Record<T>::seq_form;
    else
        return false;
}

// Calls f(std::integral_constant<std::size_t, i>) for the runtime index i < N.
template <std::size_t N, class F>
void dispatch(std::size_t i, F&& f) {
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (void)((i == I && (f(std::integral_constant<std::size_t, I>{}), true)) || ...);
    }(std::make_index_sequence<N>{});
}

template <class List, class F>
void each_of(const List& list, F&& f) {
    list.each(f);
}

// "expected `a`", "expected `a` or `b`", "expected one of `a`, `b`, `c`".
template <class Names>
std::string expected_names(const Names& list) {
    if (list.size() == 0)
        return "there are no variants";
    if (list.size() == 1)
        return fmt::format("expected `{}`", list[0]);
    if (list.size() == 2)
        return fmt::format("expected `{}` or `{}`", list[0], list[1]);
    std::string out = "expected one of ";
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i)
            out += ", ";
        out += fmt::format("`{}`", list[i]);
    }
    return out;
}

template <class T>
constexpr bool seq_complete() {
    if constexpr (requires { Record<T>::seq_complete; })
        return Record<T>::seq_complete;
    else
        return false;
}

template <class T>
constexpr bool deny_unknown() {
    if constexpr (requires { Record<T>::deny_unknown; })
        return Record<T>::deny_unknown;
    else
        return false;
}

template <RecordType T>
[[noreturn]] void unknown_field(Source& s, std::string_view key) {
    const auto keys = Record<T>::fields.apply(
        [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; });
    s.fail(fmt::format("unknown field `{}`, {}", key, expected_names(keys)));
}

template <RecordType T>
int field_index(std::string_view key) {
    static const auto keys = Record<T>::fields.apply([](const auto&... f) {
        static_assert((!IsFlat<std::remove_cvref_t<decltype(f)>>::value && ...),
                      "records with flattened fields are written only");
        return std::array<std::string_view, sizeof...(f)>{f.key...};
    });
    for (std::size_t i = 0; i < keys.size(); ++i)
        if (keys[i] == key)
            return static_cast<int>(i);
    return -1;
}

template <RecordType T>
std::string struct_name(bool as_variant) {
    return fmt::format("{} {}", as_variant ? "struct variant" : "struct", Record<T>::name);
}

// A key that is present.
template <class T, class F>
void read_present(Source& s, T& out, const F& f) {
    auto& m = out.*(f.member);
    if constexpr (F::presence == Presence::ThreeState) {
        if (s.peek() == Kind::Null) {
            s.take_null();
            m.emplace(std::nullopt);
        } else {
            m.emplace();
            m->emplace();
            json::read(s, **m);
        }
    } else if constexpr (F::refuses_null) {
        json::read(s, m.emplace());
    } else {
        json::read(s, m);
    }
}

// A key that is absent; answers false for a required one.
template <class T, class F>
bool apply_absent(T& out, const F& f) {
    auto& m = out.*(f.member);
    using M = typename F::Member;
    if constexpr (F::presence == Presence::Required) {
        return false;
    } else if constexpr (F::presence == Presence::Defaulted) {
        if constexpr (!std::is_same_v<std::remove_cvref_t<decltype(f.def)>, NoDefault>)
            m = M(f.def);
    } else {
        m = M{};
    }
    return true;
}

// `tag`: the key of the enclosing internally tagged choice, which the variant's own keys do not hold.
template <RecordType T>
void read_object(Source& s, T& out, std::string_view tag = {}) {
    constexpr std::size_t N = field_count<T>;
    const auto& fields = Record<T>::fields;
    out = T{};
    std::array<bool, N> seen{};
    s.begin_object();
    std::string_view key;
    while (s.next_key(key)) {
        int i = field_index<T>(key);
        if (i < 0) {
            if constexpr (deny_unknown<T>())
                if (tag.empty() || key != tag)
                    unknown_field<T>(s, key);
            s.skip();
            continue;
        }
        if (seen[static_cast<std::size_t>(i)])
            s.duplicate_field(key);
        seen[static_cast<std::size_t>(i)] = true;
        dispatch<N>(static_cast<std::size_t>(i),
                    [&](auto I) { read_present(s, out, at<decltype(I)::value>(fields)); });
    }
    // Missing keys are reported after the whole object, the first in declaration order.
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (..., (seen[I] || apply_absent(out, at<I>(fields)) || (s.missing_field(at<I>(fields).key), false)));
    }(std::make_index_sequence<N>{});
}

// The values in declaration order, inside an array already begun; `taken` elements (a tag) came
// before them.
template <RecordType T>
void read_seq(Source& s, T& out, bool as_variant, std::size_t taken) {
    constexpr std::size_t N = field_count<T>;
    const auto& fields = Record<T>::fields;
    out = T{};
    bool ended = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
        (..., [&] {
            const auto& f = at<I>(fields);
            if (!ended && s.next_element()) {
                read_present(s, out, f);
                return;
            }
            ended = true;
            if (seq_complete<T>() || !apply_absent(out, f))
                s.invalid_length(I, fmt::format("{} with {} elements", struct_name<T>(as_variant), N));
        }());
    }(std::make_index_sequence<N>{});
    if (!ended && s.next_element()) {
        // Inside a tagged choice the array is judged whole, as a parsed value would be.
        if (taken == 0)
            too_long(s, N);
        std::size_t n = taken + N + 1;
        s.skip();
        while (s.next_element()) {
            s.skip();
            ++n;
        }
        s.invalid_length(n, "fewer elements in array");
    }
}

template <RecordType T>
void read_record(Source& s, T& out, bool as_variant) {
    Kind k = s.peek();
    if (k == Kind::Object) {
        read_object(s, out);
        return;
    }
    if constexpr (seq_form<T>()) {
        if (k == Kind::Array) {
            s.begin_array();
            read_seq(s, out, as_variant, 0);
            return;
        }
    }
    s.invalid_type(struct_name<T>(as_variant));
}

template <class T>
void write_fields(Sink& s, const T& v) {
    each_of(Record<T>::fields, [&](const auto& f) {
        using F = std::remove_cvref_t<decltype(f)>;
        const auto& m = v.*(f.member);
        if constexpr (IsFlat<F>::value) {
            write_fields(s, m);
        } else {
            if constexpr (F::write_if == WriteIf::NotNone) {
                if (!m)
                    return;
            } else if constexpr (F::write_if == WriteIf::NotEmpty) {
                if (m.empty())
                    return;
            }
            s.key(f.key);
            bool saved = s.strict_paths;
            if constexpr (F::strict_paths)
                s.strict_paths = true;
            if constexpr (F::presence == Presence::ThreeState) {
                if (*m)
                    json::write(s, **m);
                else
                    s.null();
            } else {
                json::write(s, m);
            }
            s.strict_paths = saved;
        }
    });
}

template <RecordType T>
void write_record(Sink& s, const T& v) {
    s.begin_object();
    write_fields(s, v);
    s.end_object();
}

[[noreturn]] inline void unknown_variant(Source& s, std::string_view name, const std::string& expected) {
    s.fail(fmt::format("unknown variant `{}`, {}", name, expected));
}

template <class T>
constexpr bool is_tagged() {
    if constexpr (requires { Enum<T>::tag; })
        return true;
    else
        return false;
}

// Nesting of internally tagged choices' content on this thread. That content is judged as a whole
// value once its tag is known, so a plain choice inside it names what it found even in a text.
inline thread_local int tagged_content_depth = 0;
struct TaggedContent {
    TaggedContent() { ++tagged_content_depth; }
    ~TaggedContent() { --tagged_content_depth; }
    TaggedContent(const TaggedContent&) = delete;
    TaggedContent& operator=(const TaggedContent&) = delete;
};

// A plain choice: its name as text, or an object with that one key and a null value.
template <class E>
void read_plain(Source& s, E& out) {
    const auto& vs = Enum<E>::variants;
    auto lookup = [&](std::string_view name) {
        for (const auto& v : vs)
            if (v.name == name)
                return v.value;
        std::array<std::string_view, std::tuple_size_v<std::remove_cvref_t<decltype(vs)>>> list{};
        for (std::size_t i = 0; i < list.size(); ++i)
            list[i] = vs[i].name;
        unknown_variant(s, name, expected_names(list));
    };
    Kind k = s.peek();
    if (k == Kind::String) {
        std::string name;
        s.take_string(name);
        out = lookup(name);
        return;
    }
    if (k == Kind::Object) {
        s.begin_object();
        std::string_view key;
        if (!s.next_key(key))
            s.invalid_value("map", "map with a single key");
        E v = lookup(key);
        if (s.peek() != Kind::Null)
            s.invalid_type("unit");
        s.take_null();
        if (s.next_key(key))
            s.invalid_value("map", "map with a single key");
        out = v;
        return;
    }
    // A text names no found value here, as its reader stops at the first byte.
    if (s.is_text() && tagged_content_depth == 0)
        s.fail("expected value");
    s.invalid_type("string or map");
}

template <class E>
void write_plain(Sink& s, E v) {
    for (const auto& n : Enum<E>::variants) {
        if (n.value == v) {
            s.string(n.name);
            return;
        }
    }
    s.null();
}

template <class... A>
const std::variant<A...>& as_variant(const std::variant<A...>& v) {
    return v;
}

template <class T>
constexpr bool index_tags() {
    if constexpr (requires { Enum<T>::index_tags_when_nested; })
        return Enum<T>::index_tags_when_nested;
    else
        return false;
}

template <class T>
constexpr bool enum_seq_form() {
    if constexpr (requires { Enum<T>::seq_form; })
        return Enum<T>::seq_form;
    else
        return false;
}

// How deep the reader stands inside values of choice T on this thread.
template <class T>
struct NestGuard {
    static inline thread_local int depth = 0;
    NestGuard() { ++depth; }
    ~NestGuard() { --depth; }
    NestGuard(const NestGuard&) = delete;
    NestGuard& operator=(const NestGuard&) = delete;
};

// Reads a tag value and answers the variant's index.
template <class T>
std::size_t read_tag(Source& s) {
    const auto& vs = Enum<T>::variants;
    constexpr std::size_t N = std::remove_cvref_t<decltype(vs)>::size;
    Kind k = s.peek();
    if constexpr (index_tags<T>()) {
        // Nested nodes of a stored text may name their variant by index.
        if (k == Kind::Number && s.is_text() && NestGuard<T>::depth > 0) {
            Number n = s.take_number();
            if (n.type != Number::Type::U64)
                s.invalid_type(describe(n), "variant identifier");
            if (n.u >= N)
                s.invalid_value(describe(n), fmt::format("variant index 0 <= i < {}", N));
            return static_cast<std::size_t>(n.u);
        }
    }
    if (k != Kind::String)
        s.invalid_type("variant identifier");
    std::string name;
    s.take_string(name);
    std::array<std::string_view, N> list =
        vs.apply([](const auto&... a) { return std::array<std::string_view, N>{a.name...}; });
    for (std::size_t i = 0; i < N; ++i)
        if (list[i] == name)
            return i;
    unknown_variant(s, name, expected_names(list));
}

template <class T>
std::string enum_expectation() {
    constexpr std::string_view how = Enum<T>::tagging == Tagging::Internal   ? "internally tagged"
                                     : Enum<T>::tagging == Tagging::Adjacent ? "adjacently tagged"
                                                                             : "externally tagged";
    return fmt::format("{} enum {}", how, Enum<T>::name);
}

template <class T>
void read_internal(Source& s, T& out) {
    constexpr std::string_view tag = Enum<T>::tag;
    const auto& vs = Enum<T>::variants;
    constexpr std::size_t N = std::remove_cvref_t<decltype(vs)>::size;
    Kind k = s.peek();
    if constexpr (enum_seq_form<T>()) {
        if (k == Kind::Array) {
            s.begin_array();
            if (!s.next_element())
                s.missing_field(tag);
            std::size_t i = read_tag<T>(s);
            dispatch<N>(i, [&](auto I) {
                const auto& a = at<decltype(I)::value>(vs);
                using A = typename std::remove_cvref_t<decltype(a)>::Type;
                if constexpr (std::remove_cvref_t<decltype(a)>::kind == AltKind::Struct) {
                    NestGuard<T> guard;
                    TaggedContent content;
                    A value{};
                    read_seq(s, value, true, 1);
                    out = std::move(value);
                } else {
                    if (s.next_element())
                        detail::too_long(s, 1);
                    out = A{};
                }
            });
            return;
        }
    }
    if (k != Kind::Object)
        s.invalid_type(enum_expectation<T>());
    // The tag may stand anywhere among the keys: find it, then read the object again as the variant.
    Mark start = s.mark();
    s.begin_object();
    std::string_view key;
    std::optional<std::size_t> index;
    while (s.next_key(key)) {
        if (key == tag) {
            if (index)
                s.duplicate_field(tag);
            index = read_tag<T>(s);
        } else {
            s.skip();
        }
    }
    if (!index)
        s.missing_field(tag);
    dispatch<N>(*index, [&](auto I) {
        const auto& a = at<decltype(I)::value>(vs);
        using A = typename std::remove_cvref_t<decltype(a)>::Type;
        static_assert(std::remove_cvref_t<decltype(a)>::kind != AltKind::Newtype,
                      "an internally tagged choice has no content key");
        if constexpr (std::remove_cvref_t<decltype(a)>::kind == AltKind::Struct) {
            s.rewind(start);
            NestGuard<T> guard;
            TaggedContent content;
            A value{};
            read_object(s, value, tag);
            out = std::move(value);
        } else {
            out = A{};
        }
    });
}

template <class T>
void read_adjacent(Source& s, T& out) {
    constexpr std::string_view tag = Enum<T>::tag;
    constexpr std::string_view content = Enum<T>::content;
    const auto& vs = Enum<T>::variants;
    constexpr std::size_t N = std::remove_cvref_t<decltype(vs)>::size;
    if (s.peek() != Kind::Object)
        s.invalid_type(enum_expectation<T>());
    Mark start = s.mark();
    s.begin_object();
    std::string_view key;
    std::optional<std::size_t> index;
    bool has_content = false;
    while (s.next_key(key)) {
        if (key == tag) {
            if (index)
                s.duplicate_field(tag);
            index = read_tag<T>(s);
        } else {
            if (key == content) {
                if (has_content)
                    s.duplicate_field(content);
                has_content = true;
            }
            s.skip();
        }
    }
    if (!index)
        s.missing_field(tag);
    dispatch<N>(*index, [&](auto I) {
        const auto& a = at<decltype(I)::value>(vs);
        using AD = std::remove_cvref_t<decltype(a)>;
        using A = typename AD::Type;
        A value{};
        if (!has_content) {
            if constexpr (AD::kind != AltKind::Unit)
                s.missing_field(content);
            out = std::move(value);
            return;
        }
        s.rewind(start);
        s.begin_object();
        while (s.next_key(key)) {
            if (key != content) {
                s.skip();
                continue;
            }
            if constexpr (AD::kind == AltKind::Unit) {
                if (s.peek() != Kind::Null)
                    s.invalid_type(fmt::format("unit variant {}", a.display));
                s.take_null();
            } else if constexpr (AD::kind == AltKind::Newtype) {
                NestGuard<T> guard;
                json::read(s, value.*(a.member));
            } else {
                NestGuard<T> guard;
                read_record(s, value, true);
            }
        }
        out = std::move(value);
    });
}

// An object with exactly one key, the variant's name, whose value is the content.
template <class T>
void read_external(Source& s, T& out) {
    const auto& vs = Enum<T>::variants;
    constexpr std::size_t N = std::remove_cvref_t<decltype(vs)>::size;
    if (s.peek() != Kind::Object)
        s.invalid_type(enum_expectation<T>());
    s.begin_object();
    std::string_view key;
    if (!s.next_key(key))
        s.invalid_value("map", "map with a single key");
    const std::array<std::string_view, N> list =
        vs.apply([](const auto&... a) { return std::array<std::string_view, N>{a.name...}; });
    std::size_t index = N;
    for (std::size_t i = 0; i < N; ++i)
        if (list[i] == key)
            index = i;
    if (index == N)
        unknown_variant(s, key, expected_names(list));
    dispatch<N>(index, [&](auto I) {
        const auto& a = at<decltype(I)::value>(vs);
        using AD = std::remove_cvref_t<decltype(a)>;
        using A = typename AD::Type;
        A value{};
        NestGuard<T> guard;
        if constexpr (AD::kind == AltKind::Unit) {
            if (s.peek() != Kind::Null)
                s.invalid_type(fmt::format("unit variant {}", a.display));
            s.take_null();
        } else if constexpr (AD::kind == AltKind::Newtype) {
            json::read(s, value.*(a.member));
        } else {
            read_record(s, value, true);
        }
        out = std::move(value);
    });
    if (s.next_key(key))
        s.invalid_value("map", "map with a single key");
}

template <class Variants, class A>
struct DescribesAlt : std::false_type {};
template <class... D, class A>
struct DescribesAlt<StaticList<D...>, A> : std::bool_constant<(std::is_same_v<typename D::Type, A> || ...)> {
};

// Calls f(a, alt) with the description `a` of v's alternative and the alternative itself. Both
// reach f as parameters of a generic lambda: clang checks what a lambda's body names as soon as the
// enclosing lambda is instantiated, before an `if constexpr` on the description can discard it.
template <class T, class F>
void visit_described(const T& v, F&& f) {
    const auto& vs = Enum<T>::variants;
    std::visit(
        [&](const auto& value) {
            using A = std::remove_cvref_t<decltype(value)>;
            static_assert(DescribesAlt<std::remove_cvref_t<decltype(vs)>, A>::value,
                          "every alternative of a choice needs a variant description");
            each_of(vs, [&](const auto& a) {
                using AD = std::remove_cvref_t<decltype(a)>;
                if constexpr (std::is_same_v<typename AD::Type, A>) {
                    const typename AD::Type& alt = value;
                    f(a, alt);
                }
            });
        },
        as_variant(v));
}

// The tagging is chosen outside the visitor, so an externally tagged choice (which has no `tag`
// nor `content`) never names them.
template <class T>
void write_tagged(Sink& s, const T& v) {
    if constexpr (Enum<T>::tagging == Tagging::External) {
        visit_described(v, [&](const auto& a, const auto& alt) {
            using AD = std::remove_cvref_t<decltype(a)>;
            s.begin_object();
            s.key(a.name);
            if constexpr (AD::kind == AltKind::Unit)
                s.null();
            else if constexpr (AD::kind == AltKind::Newtype)
                json::write(s, alt.*(a.member));
            else
                write_record(s, alt);
            s.end_object();
        });
    } else {
        visit_described(v, [&](const auto& a, const auto& alt) {
            using AD = std::remove_cvref_t<decltype(a)>;
            s.begin_object();
            s.key(Enum<T>::tag);
            s.string(a.name);
            if constexpr (Enum<T>::tagging == Tagging::Internal) {
                if constexpr (AD::kind == AltKind::Struct)
                    write_fields(s, alt);
            } else if constexpr (AD::kind == AltKind::Newtype) {
                s.key(Enum<T>::content);
                json::write(s, alt.*(a.member));
            } else if constexpr (AD::kind == AltKind::Struct) {
                s.key(Enum<T>::content);
                write_record(s, alt);
            }
            s.end_object();
        });
    }
}

template <EnumType T>
void read_enum(Source& s, T& out) {
    if constexpr (std::is_enum_v<T>) {
        read_plain(s, out);
    } else if constexpr (Enum<T>::tagging == Tagging::Internal) {
        read_internal(s, out);
    } else if constexpr (Enum<T>::tagging == Tagging::Adjacent) {
        read_adjacent(s, out);
    } else {
        read_external(s, out);
    }
}

template <EnumType T>
void write_enum(Sink& s, const T& v) {
    if constexpr (std::is_enum_v<T>)
        write_plain(s, v);
    else
        write_tagged(s, v);
}

} // namespace detail
} // namespace kesta::json
