#pragma once
// Library commands that only read their arguments, run one operation of a store area and answer
// it are rows of one table (bound_rows): a name, an argument record and the area member. A row's
// wrapper reads state and `lib` as every library command does, then the record's keys in the
// order the record lists them, checks the call's library, calls the member with the record's
// fields in that same order and answers its result; nothing follows. Commands with after-effects,
// events, several jobs or checks of their own stay hand-written beside their family.
#include "road/commands_table.hpp"
#include "road/contract.hpp"
#include "road/frame.hpp"
#include "road/router.hpp"

#include "kesta/base/result.hpp"
#include "kesta/base/static_list.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace kesta::core {
class Library;
}

namespace kesta::app::cmd {

// The area object of `lib` that holds `Area`'s operations. The one place that knows how the
// library reaches its areas; defined beside the table, the only user.
template <class Area>
Area& area_of(core::Library& lib);

// One key of an argument record and the member it is read into. An optional member is read with
// take_optional (absent and null are none), any other with take.
template <class Rec, class T>
struct Key {
    std::string_view name;
    T Rec::* member;
};

template <class Rec, class T>
constexpr Key<Rec, T> key(std::string_view name, T Rec::* member) {
    return {name, member};
}

// An argument record is a struct whose `static constexpr auto keys()` answers a StaticList of Key in
// the order the command reads them, which is also the order the area member takes them.

namespace detail {

template <class T>
inline constexpr bool is_optional = false;
template <class T>
inline constexpr bool is_optional<std::optional<T>> = true;

template <class Member>
struct member_area;
template <class R, class A, class... P>
struct member_area<R (A::*)(P...)> {
    using type = A;
    using result = R;
};

template <class Rec, class T>
bool take_key(CommandCall& call, const Key<Rec, T>& k, Rec& rec) {
    if constexpr (is_optional<T>)
        return take_optional(call, k.name, rec.*k.member);
    else
        return take(call, k.name, rec.*k.member);
}

} // namespace detail

// Reads the record's keys in order; the first failure answers the call and ends the reading.
template <class Rec>
bool take_record(CommandCall& call, Rec& rec) {
    return Rec::keys().apply([&](const auto&... k) { return (detail::take_key(call, k, rec) && ...); });
}

// The wrapper of one row. `Item`, when given, is the record's member holding the id of the item
// the command addresses: an item the library does not show answers "not found" (item_job).
template <class Rec, auto Member, auto Item = nullptr>
void bound(const CurrentLibrary& library, CommandCall& call) {
    LibArgs a;
    Rec rec{};
    if (!take_lib_args(call, library, a) || !take_record(call, rec))
        return;
    using Area = typename detail::member_area<decltype(Member)>::type;
    auto job = [&rec](LibCtx& ctx) {
        Area& area = area_of<Area>(*ctx.lib);
        return Rec::keys().apply([&](const auto&... k) { return (area.*Member)(rec.*(k.member)...); });
    };
    if constexpr (std::is_null_pointer_v<decltype(Item)>)
        run_library_job(call, a, job, no_after);
    else
        run_library_job(call, a, item_job(rec.*Item, job), no_after);
}

// A key as the table shows it: its name and whether it may be absent.
struct ArgKey {
    std::string_view name;
    bool optional;
};

template <class Rec>
inline constexpr auto arg_keys = Rec::keys().apply([](auto... k) {
    return std::array<ArgKey, sizeof...(k)>{ArgKey{
        k.name, detail::is_optional<std::remove_cvref_t<decltype(std::declval<Rec&>().*k.member)>>}...};
});

// Which family's registration plugs a row in: tests register one family at a time, so each
// family still answers for all of its commands.
enum class RowGroup : std::uint8_t {
    Tags,
    VFolders,
    SmartFolders,
    Query,
    ItemInfo,
    LibraryFacts,
    QuickAccess,
    Xmp,
    ItemFields,
    Merge,
};

struct BoundRow {
    std::string_view name;
    RowGroup group;
    void (*run)(const CurrentLibrary&, CommandCall&);
    std::span<const ArgKey> keys; // after state and `lib`, in reading order
    std::string_view item_key;    // the key of the addressed item, empty when none is
    // The record's keys and the member's result type, as the page sees them.
    CommandContract contract;
};

// `codes`: the refusals of the store's error kinds the member can answer (NotFound, FolderLocked).
template <class Rec, auto Member, auto Item = nullptr>
constexpr BoundRow row(std::string_view name, RowGroup group, std::span<const Code> codes = {}) {
    std::string_view item;
    if constexpr (!std::is_null_pointer_v<decltype(Item)>)
        Rec::keys().each([&](const auto& k) {
            if constexpr (std::is_same_v<decltype(k.member), decltype(Item)>)
                if (k.member == Item)
                    item = k.name;
        });
    using Answer = typename detail::member_area<decltype(Member)>::result;
    return BoundRow{name,          group, &bound<Rec, Member, Item>,
                    arg_keys<Rec>, item,  contract<Rec, Answer>(name, codes)};
}

// Every row, in table order.
std::span<const BoundRow> bound_rows();

// Declares a family's own entries together with the rows of its group, in one declaration; the
// rows' handlers work on `library`, the family's.
Result<void, std::string> declare_with_rows(CommandRouter& router, Owner owner, RowGroup group,
                                            const CurrentLibrary& library,
                                            std::initializer_list<CommandEntry> own);

} // namespace kesta::app::cmd
