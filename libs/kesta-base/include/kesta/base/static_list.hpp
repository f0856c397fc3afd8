#pragma once
// A fixed list of constants of different types, walked at compile time: the field lists of the
// JSON records, the variant lists of their choices and the key lists of the command binder.
//
//   static constexpr auto fields = StaticList{req("id", &T::id), opt("note", &T::note)};
//   fields.apply([](const auto&... f) { ... });   // every element at once
//   fields.each([](const auto& f) { ... });       // one after another, in order
//   at<1>(fields)                                  // one element
//
// std::tuple does the same, but every list instantiates its constraint-checked constructors and
// std::apply's machinery; with hundreds of lists, walked in every unit that reads or writes a
// record, that was a large share of the build's time. This one is an aggregate: nothing to check.
#include <cstddef>
#include <utility>

namespace kesta {

namespace detail {

template <std::size_t I, class T>
struct StaticListItem {
    T value;
};

template <class Indices, class... T>
struct StaticListBase;

template <std::size_t... I, class... T>
struct StaticListBase<std::index_sequence<I...>, T...> : StaticListItem<I, T>... {
    template <class F>
    constexpr decltype(auto) apply(F&& f) const {
        return static_cast<F&&>(f)(static_cast<const StaticListItem<I, T>&>(*this).value...);
    }
    template <class F>
    constexpr void each(F&& f) const {
        (f(static_cast<const StaticListItem<I, T>&>(*this).value), ...);
    }
};

} // namespace detail

template <class... T>
struct StaticList : detail::StaticListBase<std::index_sequence_for<T...>, T...> {
    static constexpr std::size_t size = sizeof...(T);
    constexpr StaticList(T... items)
        : detail::StaticListBase<std::index_sequence_for<T...>, T...>{{items}...} {}
};

// The element at index I.
template <std::size_t I, class T>
constexpr const T& at(const detail::StaticListItem<I, T>& item) {
    return item.value;
}

} // namespace kesta
