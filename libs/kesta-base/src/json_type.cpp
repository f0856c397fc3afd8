/*
 * Describes types as TypeInfo tables and uses them in two ways: to test a parsed Value against a
 * type, and to write matching TypeScript. Checking recurses through check, check_fields and
 * check_tagged, passing a growing path, and stops at the first mismatch; an empty string means the
 * value fits. For TypeScript, expr first records the reachable named types and the sides that use
 * them, then returns the text for one type. The declarations call reads what those expr calls
 * gathered, so it belongs after them. Both halves expand flattened fields through flatten, so they
 * agree on a record's keys.
 */
#include "kesta/base/json_type.hpp"

#include <cxxabi.h>

#include <algorithm>

#include <cstdlib>
#include <memory>

#include <fmt/format.h>

namespace kesta::json {

namespace detail {
// Turns a mangled C++ type name into readable text, for example "i" into "int". When the runtime
// cannot decode the name, the input itself is returned, so the result stays usable as a label.
std::string demangle(const char* mangled) {
    int status = 0;
    // __cxa_demangle allocates its result with malloc, so the pointer must be released with
    // std::free and not delete.
    std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(mangled, nullptr, nullptr, &status),
                                               std::free);
    return status == 0 && out ? std::string(out.get()) : std::string(mangled);
}
} // namespace detail

// Shared description whose C++ name is "unknown"; the other members keep the defaults of TypeInfo.
// The function-local static is built once, on first use, and the returned reference stays valid
// for later callers.
const TypeInfo& unknown_type() {
    static const TypeInfo t = [] {
        TypeInfo u;
        u.cpp = "unknown";
        return u;
    }();
    return t;
}

std::string_view kind_name(const Value& v) {
    switch (v.kind()) {
    case Kind::Null:
        return "null";
    case Kind::Bool:
        return "boolean";
    case Kind::Number:
        return "number";
    case Kind::String:
        return "string";
    case Kind::Array:
        return "array";
    case Kind::Object:
        return "object";
    }
    return "value";
}

namespace {

// Builds the common mismatch text, such as "cfg.port: expected number, got string" for path
// "cfg.port".
std::string misfit(std::string_view path, std::string_view expected, const Value& v) {
    return fmt::format("{}: expected {}, got {}", path, expected, kind_name(v));
}

std::string key_path(std::string_view path, std::string_view key) {
    return fmt::format("{}.{}", path, key);
}

// The fields of a record with flattened records' fields in their place.
void flatten(const TypeInfo& rec, std::vector<const FieldInfo*>& out) {
    // Recursion handles a flattened record that itself flattens another, and keeps declaration
    // order. The collected pointers refer into the TypeInfo tables, so those must outlive the
    // list.
    for (const auto& f : rec.fields) {
        if (f.flat)
            flatten(f.type(), out);
        else
            out.push_back(&f);
    }
}

// Checks the object in two passes: first that the record's fields are present and fit, then that
// no other keys exist. The skip key is exempt from the second pass; check_tagged uses it for a tag
// stored beside the fields.
std::string check_fields(const TypeInfo& rec, const Object& obj, std::string_view path,
                         std::string_view skip = {}) {
    std::vector<const FieldInfo*> fields;
    flatten(rec, fields);
    for (const FieldInfo* f : fields) {
        auto it = obj.find(f->key);
        if (it == obj.end()) {
            // A missing key is an error only when the writer emits it unconditionally; with any
            // other write_if value, absence is legitimate.
            if (f->write_if == WriteIf::Always)
                return fmt::format("{}: missing", key_path(path, f->key));
            continue;
        }
        // Three-state keys are written null when cleared.
        if (f->presence == Presence::ThreeState && it->second.is_null())
            continue;
        // A key left out when none is never written null.
        TypeRef type = f->type;
        // Unwrapping the Nullable makes null an error here. A NotNone field holding a nullable
        // string accepts "a" or a missing key, but null gives "expected string, got null".
        if (f->write_if == WriteIf::NotNone && type().shape == Shape::Nullable)
            type = type().element;
        if (auto e = check(type, it->second, key_path(path, f->key)); !e.empty())
            return e;
    }
    for (const auto& [k, _] : obj) {
        // With no skip argument this compares against an empty view, so a key that is the empty
        // string is passed over as well.
        if (k == skip)
            continue;
        bool known = false;
        for (const FieldInfo* f : fields)
            known = known || f->key == k;
        if (!known)
            return fmt::format("{}: unexpected key", key_path(path, k));
    }
    return {};
}

// Finds the tag, matches it to a choice by name, then checks the rest according to where the
// content lives. Internal tagging puts a struct's fields next to the tag; otherwise the content
// sits under its own key.
std::string check_tagged(const TypeInfo& t, const Value& v, std::string_view path) {
    const Object* obj = v.as_object();
    if (!obj)
        return misfit(path, fmt::format("choice {}", t.name), v);
    auto tag = obj->find(t.tag);
    if (tag == obj->end())
        return fmt::format("{}: missing", key_path(path, t.tag));
    const std::string* name = tag->second.as_string();
    if (!name)
        return misfit(key_path(path, t.tag), "string", tag->second);
    for (const auto& c : t.choices) {
        if (c.name != *name)
            continue;
        if (t.tagging == Tagging::Internal) {
            // The record is checked against the same object that carries the tag, so the tag has
            // to be skipped or it would be reported as an unexpected key.
            if (c.kind == AltKind::Struct)
                return check_fields(c.type(), *obj, path, t.tag);
            // The tag is known to be present, so a size of 1 means nothing else is there. With tag
            // "kind", {"kind":"off"} passes and {"kind":"off","x":1} fails.
            return obj->size() == 1 ? std::string() : fmt::format("{}: unexpected key", path);
        }
        auto content = obj->find(t.content);
        // Stray keys are rejected before the content is examined, so they are reported ahead of a
        // missing or ill-typed content.
        for (const auto& [k, _] : *obj)
            if (k != t.tag && k != t.content)
                return fmt::format("{}: unexpected key", key_path(path, k));
        // A unit choice carries no data, so its content key may be absent or null, which matches
        // the optional null written by declarations.
        if (c.kind == AltKind::Unit)
            return content == obj->end() || content->second.is_null()
                       ? std::string()
                       : misfit(key_path(path, t.content), "null", content->second);
        if (content == obj->end())
            return fmt::format("{}: missing", key_path(path, t.content));
        return check(c.type, content->second, key_path(path, t.content));
    }
    return fmt::format("{}: unknown variant `{}` of {}", key_path(path, t.tag), *name, t.name);
}

} // namespace

// Returns an empty string when the value fits, or else the first mismatch found. Containers extend
// the path for their children: under "cfg", list element 2 becomes "cfg[2]" and map key a becomes
// cfg["a"].
std::string check(TypeRef ref, const Value& v, std::string_view path) {
    const TypeInfo& t = ref();
    switch (t.shape) {
    case Shape::Null:
        return v.is_null() ? std::string() : misfit(path, "null", v);
    case Shape::Bool:
        return v.is_bool() ? std::string() : misfit(path, "boolean", v);
    case Shape::Integer:
        // A number held as a double is refused even when its value is whole. Anything else falls
        // through to the plain number test shared with Float.
        if (v.is_f64())
            return fmt::format("{}: expected an integer, got {}", path, write_value(v));
        [[fallthrough]];
    case Shape::Float:
        return v.is_number() ? std::string() : misfit(path, "number", v);
    case Shape::String:
        return v.is_string() ? std::string() : misfit(path, "string", v);
    case Shape::Any:
    case Shape::Unknown:
        return {};
    case Shape::Nullable:
        return v.is_null() ? std::string() : check(t.element, v, path);
    case Shape::List: {
        const Array* a = v.as_array();
        if (!a)
            return misfit(path, "array", v);
        // A length of 0 means the list may have any size; a nonzero length demands exactly that
        // many elements.
        if (t.length && a->size() != t.length)
            return fmt::format("{}: expected {} elements, got {}", path, t.length, a->size());
        for (std::size_t i = 0; i < a->size(); ++i)
            if (auto e = check(t.element, (*a)[i], fmt::format("{}[{}]", path, i)); !e.empty())
                return e;
        return {};
    }
    case Shape::Map: {
        const Object* o = v.as_object();
        if (!o)
            return misfit(path, "object", v);
        for (const auto& [k, e] : *o)
            if (auto r = check(t.element, e, fmt::format("{}[\"{}\"]", path, k)); !r.empty())
                return r;
        return {};
    }
    case Shape::Record: {
        const Object* o = v.as_object();
        if (!o)
            return misfit(path, t.name.empty() ? std::string("object") : fmt::format("record {}", t.name), v);
        return check_fields(t, *o, path);
    }
    case Shape::Plain: {
        const std::string* s = v.as_string();
        if (!s)
            return misfit(path, fmt::format("one of {}", t.name), v);
        for (auto n : t.names)
            if (n == *s)
                return {};
        return fmt::format("{}: unknown variant `{}` of {}", path, *s, t.name);
    }
    case Shape::Tagged:
        return check_tagged(t, v, path);
    }
    return {};
}

// ---- TypeScript

namespace {

constexpr std::uint8_t kArgs = static_cast<std::uint8_t>(Side::Args);
constexpr std::uint8_t kAnswer = static_cast<std::uint8_t>(Side::Answer);

// Writes a single-quoted TypeScript literal, putting a backslash before quotes and backslashes:
// it's becomes 'it\'s'.
std::string quoted(std::string_view s) {
    std::string out = "'";
    for (char c : s) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

// A key as TypeScript takes it: bare when it is an identifier.
std::string ts_key(std::string_view k) {
    // An empty key or one starting with a digit cannot be a bare identifier, so "2fa" comes out as
    // '2fa' while "_id" stays as it is.
    bool ident = !k.empty() && !(k[0] >= '0' && k[0] <= '9');
    for (char c : k)
        ident = ident && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '_' || c == '$');
    return ident ? std::string(k) : quoted(k);
}

// An element type inside `T[]` needs brackets when it is a union or an intersection.
std::string bracketed(const std::string& s) {
    // Only operators outside any bracket matter. "string | null" meets the bar at depth 0 and
    // becomes "(string | null)", whereas in "{ a: string | null }" the bar is at depth 1 and the
    // text is unchanged.
    int depth = 0;
    for (char c : s) {
        if (c == '{' || c == '(' || c == '[' || c == '<')
            ++depth;
        else if (c == '}' || c == ')' || c == ']' || c == '>')
            --depth;
        else if (depth == 0 && (c == '|' || c == '&'))
            return "(" + s + ")";
    }
    return s;
}

} // namespace

// Replaces "::" with one underscore, so "a::b" becomes "a_b". Different C++ names can therefore
// end up equal, which mark detects as a clash.
std::string TsModule::ts_name(std::string_view name) {
    std::string out;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (name.substr(i, 2) == "::") {
            out += '_';
            ++i;
        } else {
            out += name[i];
        }
    }
    return out;
}

// Walks the types reachable from ref, entering named ones in named_ and adding the given side to
// them. Both expr and declarations depend on this walk for the names they refer to.
void TsModule::mark(TypeRef ref, std::uint8_t sides) {
    // Stops recursion on types that contain themselves. The sides are part of the key, so a type
    // already walked for arguments is walked again for answers and its nested types receive that
    // bit too.
    if (!seen_.insert({ref, sides}).second)
        return;
    const TypeInfo& t = ref();
    const bool named =
        !t.name.empty() && (t.shape == Shape::Record || t.shape == Shape::Plain || t.shape == Shape::Tagged);
    if (named) {
        auto n = ts_name(t.name);
        // try_emplace leaves an existing entry untouched, so the first type to claim a name keeps
        // it.
        auto [it, fresh] = named_.try_emplace(n, Named{ref, sides});
        if (!fresh) {
            // Two different references may yield the same TypeInfo object; that counts as one
            // type, so the objects' addresses are compared before a clash is declared.
            if (it->second.type != ref && &it->second.type() != &t) {
                const std::string clash =
                    fmt::format("two types are named `{}`: {} and {}", n, it->second.type().cpp, t.cpp);
                // The same pair can be met again while walking another side, so an identical
                // message is stored once.
                if (std::find(clashes_.begin(), clashes_.end(), clash) == clashes_.end())
                    clashes_.push_back(clash);
                return;
            }
            it->second.sides |= sides;
        }
    }
    if (t.element)
        mark(t.element, sides);
    for (const auto& f : t.fields)
        mark(f.type, sides);
    // A variant's record is written inside its choice, never on its own: only its fields' types
    // are declared.
    for (const auto& c : t.choices) {
        if (c.kind == AltKind::Struct)
            for (const auto& f : c.type().fields)
                mark(f.type, sides);
        else if (c.type)
            mark(c.type, sides);
    }
}

// Marking comes before rendering so that a name appearing in the returned text is known to
// declarations.
std::string TsModule::expr(TypeRef t, Side side) {
    mark(t, static_cast<std::uint8_t>(side));
    return render(t, static_cast<std::uint8_t>(side));
}

// Renders the fields for one side or both. With both bits set the result is the looser of the two:
// a key optional on either side is optional, and null allowed on either side is allowed.
std::string TsModule::render_fields(const TypeInfo& rec, std::uint8_t sides) const {
    std::vector<const FieldInfo*> fields;
    flatten(rec, fields);
    std::string out;
    for (const FieldInfo* f : fields) {
        const TypeInfo& ft = f->type();
        const bool nullable_type = ft.shape == Shape::Nullable;
        bool optional_key = false, nullable = false;
        // For arguments, a key that need not be supplied gets "?", and null is accepted for
        // nullable types and three-state keys.
        if (sides & kArgs) {
            optional_key = optional_key || f->presence != Presence::Required;
            nullable = nullable || nullable_type || f->presence == Presence::ThreeState;
        }
        // For answers, what counts is how the key is written. A nullable field written only when
        // not none yields "a?: string" without null, while one written unconditionally yields "a:
        // string | null".
        if (sides & kAnswer) {
            optional_key = optional_key || f->write_if != WriteIf::Always;
            nullable = nullable || f->presence == Presence::ThreeState ||
                       (nullable_type && f->write_if == WriteIf::Always);
        }
        // The Nullable layer is removed before rendering because nullable has already decided
        // whether null belongs here; rendering the whole type would add it regardless.
        std::string value = render(nullable_type ? ft.element : f->type, sides);
        if (nullable && value != "null" && value != "Json" && value != "unknown")
            value += " | null";
        if (!out.empty())
            out += "; ";
        out += fmt::format("{}{}: {}", ts_key(f->key), optional_key ? "?" : "", value);
    }
    return out;
}

std::string TsModule::render(TypeRef ref, std::uint8_t sides) const {
    const TypeInfo& t = ref();
    switch (t.shape) {
    case Shape::Null:
        return "null";
    case Shape::Bool:
        return "boolean";
    case Shape::Integer:
    case Shape::Float:
        return "number";
    case Shape::String:
        return "string";
    case Shape::Any:
        return "Json";
    case Shape::Unknown:
        return "unknown";
    case Shape::Nullable: {
        auto inner = render(t.element, sides);
        // TypeScript's unknown already admits null, and "null | null" would say nothing more, so
        // these texts are returned unchanged.
        return inner == "null" || inner == "Json" || inner == "unknown" ? inner : inner + " | null";
    }
    case Shape::List:
        return bracketed(render(t.element, sides)) + "[]";
    case Shape::Map:
        return fmt::format("{{ [key: string]: {} }}", render(t.element, sides));
    case Shape::Record:
    case Shape::Plain:
    case Shape::Tagged:
        break;
    }
    if (!t.name.empty()) {
        // Referenced by name; when two types clash, the first keeps the name.
        return ts_name(t.name);
    }
    auto fields = render_fields(t, sides);
    // In TypeScript a bare {} accepts nearly any value, so an empty record is written as an object
    // whose keys may hold nothing.
    return fields.empty() ? std::string("{ [key: string]: never }") : fmt::format("{{ {} }}", fields);
}

// Emits one exported type per entry in named_, or fails with all recorded clashes joined by "; ".
// Sides gathered from separate expr calls are merged by now, so a type used both ways gets a
// single declaration covering both.
Result<std::string, std::string> TsModule::declarations() const {
    if (!clashes_.empty()) {
        std::string all;
        for (const auto& c : clashes_)
            all += (all.empty() ? "" : "; ") + c;
        return fail(all);
    }
    std::string out;
    for (const auto& [name, n] : named_) {
        const TypeInfo& t = n.type();
        switch (t.shape) {
        case Shape::Record:
            if (t.fields.empty())
                out += fmt::format("export type {} = {{ [key: string]: never }};\n", name);
            else
                out += fmt::format("export interface {} {{ {} }}\n", name, render_fields(t, n.sides));
            break;
        case Shape::Plain: {
            std::string u;
            for (auto v : t.names)
                u += (u.empty() ? "" : " | ") + quoted(v);
            // A union without members is written as never, the TypeScript type that has no values.
            out += fmt::format("export type {} = {};\n", name, u.empty() ? "never" : u);
            break;
        }
        case Shape::Tagged: {
            std::string u;
            for (const auto& c : t.choices) {
                std::string member = fmt::format("{}: {}", ts_key(t.tag), quoted(c.name));
                if (t.tagging == Tagging::Internal) {
                    if (c.kind == AltKind::Struct) {
                        // The struct's fields are written inline beside the tag, the same layout
                        // check_tagged accepts for internal tagging.
                        auto rest = render_fields(c.type(), n.sides);
                        if (!rest.empty())
                            member += "; " + rest;
                    }
                } else if (c.kind == AltKind::Unit) {
                    member += fmt::format("; {}?: null", ts_key(t.content));
                } else {
                    member += fmt::format("; {}: {}", ts_key(t.content), render(c.type, n.sides));
                }
                u += (u.empty() ? "" : " | ") + fmt::format("{{ {} }}", member);
            }
            out += fmt::format("export type {} = {};\n", name, u.empty() ? "never" : u);
            break;
        }
        default:
            break;
        }
    }
    return out;
}

} // namespace kesta::json
