#pragma once
// How a C++ type looks in JSON, as data derived from the same descriptions the reader and writer
// use (json_record.hpp, json_codec.hpp). Two uses: printing the type in TypeScript for the page,
// and checking a value against it (an answer the writer produced must fit the type it claims).
//
//   const TypeInfo& t = json::type_of<TagInfo>();
//   json::check(json::type_ref<TagInfo>(), value);   // "" or "answer[2].count: expected number, got string"
//   json::TsModule ts;
//   ts.expr(json::type_ref<TagInfo>(), json::Side::Answer);   // "TagInfo", declared in ts.declarations()
//
// A leaf type with a hand-written Codec gets its shape from a Described<T> specialisation with
// `static TypeInfo describe()`; a type with neither fails to compile where it is asked for.
#include "kesta/base/json_record.hpp"
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <variant>
#include <vector>

namespace kesta::json {

struct TypeInfo;
// A type's description; the function's address is the type's identity.
using TypeRef = const TypeInfo& (*)();

enum class Shape : std::uint8_t {
    Null, // void, std::monostate
    Bool,
    Integer,
    Float,
    String,   // strings and paths
    Any,      // json::Value
    Unknown,  // a command whose answer is not described yet
    Nullable, // std::optional<element>
    List,     // vectors, spans, arrays (length when fixed)
    Map,      // string- or integer-keyed maps, keys as strings
    Record,   // Record<T>, or a command's argument record
    Plain,    // a plain choice: one of `names`
    Tagged,   // a tagged choice: one of `choices`
};

struct FieldInfo {
    std::string_view key; // empty for a flattened record
    TypeRef type;         // the member's type; three-state: the inner value's type
    Presence presence = Presence::Required;
    WriteIf write_if = WriteIf::Always;
    bool flat = false; // a nested record's keys written inline
};

struct ChoiceInfo {
    std::string_view name;
    AltKind kind = AltKind::Unit;
    TypeRef type = nullptr; // Struct: the variant's record; Newtype: the content; Unit: none
};

struct TypeInfo {
    Shape shape = Shape::Unknown;
    std::string_view name; // records and choices that have one: declared under it in TypeScript
    std::string cpp;       // the C++ type, for messages
    TypeRef element = nullptr;
    std::size_t length = 0; // fixed-length lists
    std::vector<FieldInfo> fields;
    std::vector<std::string_view> names;
    Tagging tagging = Tagging::Internal;
    std::string_view tag, content;
    std::vector<ChoiceInfo> choices;
};

template <class T>
struct Described; // static TypeInfo describe();

template <class T>
const TypeInfo& type_of();

namespace detail {

std::string demangle(const char* mangled);
template <class T>
std::string cpp_name() {
    return demangle(typeid(T).name());
}

template <class T>
struct TypeRefOf {
    static constexpr TypeRef value = &type_of<T>;
};
template <class T>
struct TypeRefOf<const T> : TypeRefOf<T> {};
// A job's result looks like its value; the error travels as the refusal text.
template <class T, class E>
struct TypeRefOf<std::expected<T, E>> : TypeRefOf<T> {};

template <class T>
struct OptionalOf : std::false_type {};
template <class T>
struct OptionalOf<std::optional<T>> : std::true_type {
    using Inner = T;
};

template <class T>
struct ListOf : std::false_type {};
template <class U, class A>
struct ListOf<std::vector<U, A>> : std::true_type {
    using Element = U;
    static constexpr std::size_t length = 0;
};
template <class U, std::size_t N>
struct ListOf<std::span<U, N>> : std::true_type {
    using Element = std::remove_const_t<U>;
    static constexpr std::size_t length = N == std::dynamic_extent ? 0 : N;
};
template <class U, std::size_t N>
struct ListOf<std::array<U, N>> : std::true_type {
    using Element = U;
    static constexpr std::size_t length = N;
};

template <class T>
struct MapOf : std::false_type {};
template <class K, class U, class C, class A>
    requires(std::is_same_v<K, std::string> || std::is_same_v<K, std::int64_t>)
struct MapOf<std::map<K, U, C, A>> : std::true_type {
    using Element = U;
};

template <class T>
constexpr bool always_false = false;

template <class F>
FieldInfo field_info(const F&);

template <class C, class M>
FieldInfo field_info(const Flat<C, M>&) {
    return FieldInfo{{}, TypeRefOf<M>::value, Presence::Required, WriteIf::Always, true};
}
template <Presence P, class C, class M, class D, WriteIf W, bool S, bool N>
FieldInfo field_info(const Field<P, C, M, D, W, S, N>& f) {
    TypeRef t;
    if constexpr (P == Presence::ThreeState)
        t = TypeRefOf<typename OptionalOf<typename OptionalOf<M>::Inner>::Inner>::value;
    else
        t = TypeRefOf<M>::value;
    return FieldInfo{f.key, t, P, W, false};
}

template <class A>
ChoiceInfo choice_info(const A& a) {
    ChoiceInfo c{a.name, A::kind, nullptr};
    if constexpr (A::kind == AltKind::Struct)
        c.type = TypeRefOf<typename A::Type>::value;
    else if constexpr (A::kind == AltKind::Newtype)
        c.type = TypeRefOf<
            std::remove_cvref_t<decltype(std::declval<const typename A::Type&>().*(a.member))>>::value;
    return c;
}

template <class T>
TypeInfo make_type() {
    TypeInfo t;
    t.cpp = cpp_name<T>();
    if constexpr (requires { Described<T>::describe(); }) {
        TypeInfo d = Described<T>::describe();
        d.cpp = t.cpp;
        return d;
    } else if constexpr (std::is_void_v<T> || std::is_same_v<T, std::monostate>) {
        t.shape = Shape::Null;
    } else if constexpr (RecordType<T>) {
        t.shape = Shape::Record;
        t.name = Record<T>::name;
        Record<T>::fields.each([&](const auto& f) { t.fields.push_back(field_info(f)); });
    } else if constexpr (EnumType<T> && std::is_enum_v<T>) {
        t.shape = Shape::Plain;
        t.name = Enum<T>::name;
        for (const auto& v : Enum<T>::variants)
            t.names.push_back(v.name);
    } else if constexpr (EnumType<T>) {
        t.shape = Shape::Tagged;
        t.name = Enum<T>::name;
        t.tagging = Enum<T>::tagging;
        t.tag = Enum<T>::tag;
        if constexpr (Enum<T>::tagging == Tagging::Adjacent)
            t.content = Enum<T>::content;
        Enum<T>::variants.each([&](const auto& a) { t.choices.push_back(choice_info(a)); });
    } else if constexpr (std::is_same_v<T, bool>) {
        t.shape = Shape::Bool;
    } else if constexpr (std::is_integral_v<T>) {
        t.shape = Shape::Integer;
    } else if constexpr (std::is_floating_point_v<T>) {
        t.shape = Shape::Float;
    } else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, std::string_view> ||
                         std::is_same_v<T, std::filesystem::path>) {
        t.shape = Shape::String;
    } else if constexpr (std::is_same_v<T, Value>) {
        t.shape = Shape::Any;
    } else if constexpr (OptionalOf<T>::value) {
        t.shape = Shape::Nullable;
        t.element = TypeRefOf<typename OptionalOf<T>::Inner>::value;
    } else if constexpr (ListOf<T>::value) {
        t.shape = Shape::List;
        t.element = TypeRefOf<typename ListOf<T>::Element>::value;
        t.length = ListOf<T>::length;
    } else if constexpr (MapOf<T>::value) {
        t.shape = Shape::Map;
        t.element = TypeRefOf<typename MapOf<T>::Element>::value;
    } else {
        static_assert(always_false<T>, "a type without a JSON description (Record, Enum or Described)");
    }
    return t;
}

} // namespace detail

// The canonical reference of T: a job's Result<U, E> is U.
template <class T>
constexpr TypeRef type_ref() {
    return detail::TypeRefOf<std::remove_cvref_t<T>>::value;
}

template <class T>
const TypeInfo& type_of() {
    // Children are references resolved when asked for, so a recursive record builds here once.
    static const TypeInfo t = detail::make_type<T>();
    return t;
}

// The answer of a command not described yet.
const TypeInfo& unknown_type();

// Whether `v` fits `t` as the writer writes it: every key written always is present, keys
// left out when none or empty may be missing, no key the type does not name. "" when it fits,
// otherwise the first misfit as "<path>: <reason>".
std::string check(TypeRef t, const Value& v, std::string_view path = "answer");

// A value as the checker names it in its texts: "null", "boolean", "number", "string", "array",
// "object".
std::string_view kind_name(const Value& v);

// Which way a type is seen: as arguments the page sends (optional keys may be left out) or as
// an answer it reads (keys left out only when the writer omits them).
enum class Side : std::uint8_t { Args = 1, Answer = 2 };

// The TypeScript of types, with one declaration per named record or choice.
class TsModule {
public:
    // The TypeScript of `t` from `side`; named types are referenced and declared.
    std::string expr(TypeRef t, Side side);
    // Every named type met, sorted by name. A named type seen from both sides declares each key
    // as loosely as either side needs. Fails when two different types share a name.
    Result<std::string, std::string> declarations() const;

    // The TypeScript name of a record or choice: "Dest::Folder" is "Dest_Folder".
    static std::string ts_name(std::string_view name);

private:
    void mark(TypeRef t, std::uint8_t sides);
    std::string render(TypeRef t, std::uint8_t sides) const;
    std::string render_fields(const TypeInfo& rec, std::uint8_t sides) const;

    struct Named {
        TypeRef type;
        std::uint8_t sides;
    };
    std::map<std::string, Named> named_;
    std::set<std::pair<TypeRef, std::uint8_t>> seen_;
    std::vector<std::string> clashes_;
};

} // namespace kesta::json
