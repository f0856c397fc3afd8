#pragma once
// How each C++ type is read from a Source and written to a Sink. Leaf types have a Codec;
// records and choices are described by Record<T> and Enum<T> (json_record.hpp). To give a new
// leaf type a JSON form, specialise Codec<T> with static read(Source&, T&) and write(Sink&, const T&).
#include "kesta/base/json_sink.hpp"
#include "kesta/base/json_source.hpp"

#include <array>
#include <cmath>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

namespace kesta::json {

template <class T>
struct Record;
template <class T>
struct Enum;
template <class T>
struct Codec;

template <class T>
concept RecordType = requires {
    Record<T>::name;
    Record<T>::fields;
};
template <class T>
concept EnumType = requires {
    Enum<T>::name;
    Enum<T>::variants;
};

namespace detail {
template <RecordType T>
void read_record(Source& s, T& out, bool as_variant = false);
template <RecordType T>
void write_record(Sink& s, const T& v);
template <EnumType T>
void read_enum(Source& s, T& out);
template <EnumType T>
void write_enum(Sink& s, const T& v);
} // namespace detail

template <class T>
void read(Source& s, T& out) {
    if constexpr (RecordType<T>)
        detail::read_record(s, out);
    else if constexpr (EnumType<T>)
        detail::read_enum(s, out);
    else
        Codec<T>::read(s, out);
}

template <class T>
void write(Sink& s, const T& v) {
    if constexpr (RecordType<T>)
        detail::write_record(s, v);
    else if constexpr (EnumType<T>)
        detail::write_enum(s, v);
    else
        Codec<T>::write(s, v);
}

template <>
struct Codec<bool> {
    static void read(Source& s, bool& out) {
        if (s.peek() != Kind::Bool)
            s.invalid_type("a boolean");
        out = s.take_bool();
    }
    static void write(Sink& s, bool v) { s.boolean(v); }
};

template <class I>
constexpr std::string_view int_name() {
    if constexpr (std::is_same_v<I, std::uint8_t>)
        return "u8";
    else if constexpr (std::is_same_v<I, std::uint16_t>)
        return "u16";
    else if constexpr (std::is_same_v<I, std::uint32_t>)
        return "u32";
    else if constexpr (std::is_same_v<I, std::uint64_t>)
        return "u64";
    else if constexpr (std::is_same_v<I, std::int8_t>)
        return "i8";
    else if constexpr (std::is_same_v<I, std::int16_t>)
        return "i16";
    else if constexpr (std::is_same_v<I, std::int32_t>)
        return "i32";
    else
        return "i64";
}

// Integers of a stated width: a number without fraction or exponent that fits it.
template <class I>
requires(std::integral<I> && !std::same_as<I, bool> && !std::same_as<I, char> &&
         sizeof(I) <= 8) struct Codec<I> {
    static void read(Source& s, I& out) {
        constexpr auto name = int_name<I>();
        if (s.peek() != Kind::Number)
            s.invalid_type(name);
        Number n = s.take_number();
        switch (n.type) {
        case Number::Type::U64:
            if (n.u > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
                s.invalid_value(describe(n), name);
            out = static_cast<I>(n.u);
            return;
        case Number::Type::I64:
            if constexpr (std::is_unsigned_v<I>) {
                s.invalid_value(describe(n), name);
            } else {
                if (n.i < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
                    s.invalid_value(describe(n), name);
                out = static_cast<I>(n.i);
            }
            return;
        case Number::Type::F64:
            s.invalid_type(describe(n), name);
        }
    }
    static void write(Sink& s, I v) {
        if constexpr (std::is_unsigned_v<I>)
            s.u64(v);
        else
            s.i64(v);
    }
};

inline double number_as_f64(const Number& n) {
    switch (n.type) {
    case Number::Type::U64:
        return static_cast<double>(n.u);
    case Number::Type::I64:
        return static_cast<double>(n.i);
    case Number::Type::F64:
        break;
    }
    return n.f;
}

// Any JSON number, integers included.
template <>
struct Codec<double> {
    static void read(Source& s, double& out) {
        if (s.peek() != Kind::Number)
            s.invalid_type("f64");
        out = number_as_f64(s.take_number());
    }
    static void write(Sink& s, double v) { s.f64(v); }
};

// The nearest float of the number read; a number beyond the float range is refused rather than
// taken as infinity.
template <>
struct Codec<float> {
    static void read(Source& s, float& out) {
        if (s.peek() != Kind::Number)
            s.invalid_type("f32");
        Number n = s.take_number();
        float f = static_cast<float>(number_as_f64(n));
        if (!std::isfinite(f))
            s.invalid_value(describe(n), "f32");
        out = f;
    }
    static void write(Sink& s, float v) { s.f32(v); }
};

template <>
struct Codec<std::string> {
    static void read(Source& s, std::string& out) {
        if (s.peek() != Kind::String)
            s.invalid_type("a string");
        s.take_string(out);
    }
    static void write(Sink& s, const std::string& v) { s.string(v); }
};

// A file-system path; written lossy unless the field asks for strict paths.
template <>
struct Codec<std::filesystem::path> {
    static void read(Source& s, std::filesystem::path& out) {
        std::string text;
        Codec<std::string>::read(s, text);
        out = std::move(text);
    }
    static void write(Sink& s, const std::filesystem::path& v) { s.path(v); }
};

// The generic value keeps whatever stands there; a key given twice keeps its later value.
template <>
struct Codec<Value> {
    static void read(Source& s, Value& out) { s.capture(out); }
    static void write(Sink& s, const Value& v) { write_to(s, v); }
};

// Absent-or-null handling belongs to the field; here null is simply "none".
template <class U>
struct Codec<std::optional<U>> {
    static void read(Source& s, std::optional<U>& out) {
        if (s.peek() == Kind::Null) {
            s.take_null();
            out.reset();
            return;
        }
        out.emplace();
        json::read(s, *out);
    }
    static void write(Sink& s, const std::optional<U>& v) {
        if (v)
            json::write(s, *v);
        else
            s.null();
    }
};

// Lists of signed 64-bit integers are the id lists of commands and records (items, folders,
// tags): a read takes at most this many, every item of a library of a million (query_ids answers
// no more), so no caller can make a reader hold a list of any length it likes.
inline constexpr std::size_t max_ids = 1'000'000;

namespace detail {
// The id list read past max_ids: the failure names its whole length.
[[noreturn]] inline void too_many_ids(Source& s) {
    std::size_t n = max_ids + 1;
    s.skip();
    while (s.next_element()) {
        s.skip();
        ++n;
    }
    s.invalid_length(n, fmt::format("at most {} ids", max_ids));
}
} // namespace detail

template <class U, class A>
struct Codec<std::vector<U, A>> {
    static void read(Source& s, std::vector<U, A>& out) {
        if (s.peek() != Kind::Array)
            s.invalid_type("a sequence");
        out.clear();
        s.begin_array();
        while (s.next_element()) {
            if constexpr (std::is_same_v<U, std::int64_t>)
                if (out.size() == max_ids)
                    detail::too_many_ids(s);
            if constexpr (std::is_same_v<U, bool>) {
                // vector<bool> hands out proxies, not bool&.
                bool v = false;
                json::read(s, v);
                out.push_back(v);
            } else {
                json::read(s, out.emplace_back());
            }
        }
    }
    static void write(Sink& s, const std::vector<U, A>& v) {
        s.begin_array();
        for (const auto& e : v)
            json::write(s, e);
        s.end_array();
    }
};

namespace detail {
// An array read past its last expected element: a text shows the extra element as trailing
// characters, a parsed value names the whole length.
[[noreturn]] inline void too_long(Source& s, std::size_t expected) {
    if (s.is_text())
        s.fail("trailing characters");
    std::size_t n = expected + 1;
    s.skip();
    while (s.next_element()) {
        s.skip();
        ++n;
    }
    s.invalid_length(n, "fewer elements in array");
}
} // namespace detail

// Exactly N elements.
template <class U, std::size_t N>
struct Codec<std::array<U, N>> {
    static void read(Source& s, std::array<U, N>& out) {
        if (s.peek() != Kind::Array)
            s.invalid_type(fmt::format("an array of length {}", N));
        s.begin_array();
        for (std::size_t i = 0; i < N; ++i) {
            if (!s.next_element())
                s.invalid_length(i, fmt::format("an array of length {}", N));
            json::read(s, out[i]);
        }
        if (s.next_element())
            detail::too_long(s, N);
    }
    static void write(Sink& s, const std::array<U, N>& v) {
        s.begin_array();
        for (const auto& e : v)
            json::write(s, e);
        s.end_array();
    }
};

// Maps with text keys, written in key byte order; a key given twice keeps its later value.
template <class U, class C, class A>
struct Codec<std::map<std::string, U, C, A>> {
    static void read(Source& s, std::map<std::string, U, C, A>& out) {
        if (s.peek() != Kind::Object)
            s.invalid_type("a map");
        out.clear();
        s.begin_object();
        std::string_view key;
        while (s.next_key(key)) {
            std::string k(key);
            U v{};
            json::read(s, v);
            out.insert_or_assign(std::move(k), std::move(v));
        }
    }
    static void write(Sink& s, const std::map<std::string, U, C, A>& v) {
        s.begin_object();
        for (const auto& [k, e] : v) {
            s.key(k);
            json::write(s, e);
        }
        s.end_object();
    }
};

// The key of an integer-keyed map: an optional minus sign and decimal digits of an i64, nothing else.
std::optional<std::int64_t> parse_i64_key(std::string_view key);

// Maps keyed by a signed 64-bit integer written in quotes, in numeric order; later key wins.
template <class U, class C, class A>
struct Codec<std::map<std::int64_t, U, C, A>> {
    static void read(Source& s, std::map<std::int64_t, U, C, A>& out) {
        if (s.peek() != Kind::Object)
            s.invalid_type("a map");
        out.clear();
        s.begin_object();
        std::string_view key;
        while (s.next_key(key)) {
            auto id = parse_i64_key(key);
            if (!id)
                s.invalid_value(describe_string(key), "an i64 key");
            U v{};
            json::read(s, v);
            out.insert_or_assign(*id, std::move(v));
        }
    }
    static void write(Sink& s, const std::map<std::int64_t, U, C, A>& v) {
        s.begin_object();
        for (const auto& [k, e] : v) {
            s.key(fmt::format("{}", k));
            json::write(s, e);
        }
        s.end_object();
    }
};

} // namespace kesta::json
