#pragma once
// Keeps non-finite floats out of a described record before it is stored or sent: a non-finite
// value is written as null, which a required number refuses when read back, so a producer calls
// make_finite first and every text it writes reads again.
#include "kesta/base/json_record.hpp"

#include <array>
#include <cmath>
#include <map>
#include <optional>
#include <type_traits>
#include <variant>
#include <vector>

namespace kesta::json {

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class U>
struct IsOptional<std::optional<U>> : std::true_type {};

template <class T>
struct IsList : std::false_type {};
template <class U, class A>
struct IsList<std::vector<U, A>> : std::true_type {};
template <class U, std::size_t N>
struct IsList<std::array<U, N>> : std::true_type {};

template <class T>
struct IsMap : std::false_type {};
template <class K, class U, class C, class A>
struct IsMap<std::map<K, U, C, A>> : std::true_type {};

template <class T>
void finite_walk(T& v);

template <class T>
void finite_fields(T& v) {
    each_of(Record<T>::fields, [&](const auto& f) { finite_walk(v.*(f.member)); });
}

template <class T>
void finite_walk(T& v) {
    if constexpr (std::is_floating_point_v<T>) {
        if (!std::isfinite(v))
            v = 0;
    } else if constexpr (IsOptional<T>::value) {
        if (!v)
            return;
        if constexpr (std::is_floating_point_v<typename T::value_type>) {
            if (!std::isfinite(*v))
                v.reset();
        } else {
            finite_walk(*v);
        }
    } else if constexpr (RecordType<T>) {
        finite_fields(v);
    } else if constexpr (EnumType<T> && !std::is_enum_v<T>) {
        std::visit([](auto& alt) { finite_walk(alt); }, v);
    } else if constexpr (IsList<T>::value) {
        for (auto& e : v)
            finite_walk(e);
    } else if constexpr (IsMap<T>::value) {
        for (auto& [k, e] : v)
            finite_walk(e);
    }
    // Integers, booleans, texts, paths and plain choices hold no float.
}

} // namespace detail

// Every non-finite float of `v`, at any depth, becomes none where it is optional and 0 otherwise.
template <RecordType T>
void make_finite(T& v) {
    detail::finite_walk(v);
}

} // namespace kesta::json
