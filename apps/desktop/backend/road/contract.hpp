#pragma once
// A command's contract with the page: the type of its arguments, the type of its answer and the
// refusal codes it may answer. The page's typed module (apps/desktop/web/src/api/contract.gen.ts)
// is printed from these by the contract generator, and the contract test holds every command to
// its own.
//
// How a family declares its rows, in its register function, next to the wrappers:
//
//   struct RatingArgs {                       // the keys after state and `lib`, in reading order
//       std::vector<std::int64_t> ids;
//       std::uint8_t rating = 0;
//       static constexpr auto keys() {
//           return StaticList{cmd::key("ids", &RatingArgs::ids), cmd::key("rating", &RatingArgs::rating)};
//       }
//   };
//   ...the wrapper reads them with cmd::take_record(call, args), so the contract cannot drift...
//   constexpr CommandContract kContracts[] = {
//       contract<RatingArgs, std::uint64_t>("set_rating_many", refusals<RefusalCode::folder_locked>),
//       contract<cmd::NoArgs, std::vector<TagInfo>>("list_tags"),
//   };
//   router.declare_contracts(Owner::Items, kContracts);
//
// The argument type is a record of the binder's keys() form (optional members may be absent or
// null) or a Record<T>; the answer type is what the wrapper answers (a job's Result<T, E> is T,
// void is null, json::Value is any JSON). `lib_switched` is implied for every command that takes
// `lib`. A registered command without a contract still appears in the page, as pending with
// loose types.
//
// A new command reaches the page by its row in road/commands.def, its wrapper and this contract;
// then rebuild and run `make contract` (or `cmake --build build --target contract`) to write the
// module into the web tree, where `tsc` shows every consumer that must change.
#include "road/commands_table.hpp"
#include "road/refusal.hpp"

#include "kesta/base/json_type.hpp"
#include "kesta/base/static_list.hpp"

#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kesta::app {

struct CommandContract {
    std::string_view name;
    json::TypeRef args = nullptr;   // a record of the keys after state and `lib`
    json::TypeRef answer = nullptr; // what a success answers
    std::span<const RefusalCode> refusals{};
    // Refusals are objects {"code", "message"} of the command's own (the plug-in error object),
    // not texts.
    bool error_objects = false;
};

// The argument record of a command that reads no keys of its own.
struct NoArgs {
    static constexpr auto keys() { return StaticList<>{}; }
};

// The answer type of a command that answers raw bytes (Responder::bytes): the page receives an
// ArrayBuffer, never JSON.
struct ByteAnswer {};

} // namespace kesta::app

namespace kesta::json {

// Outside the JSON types: the contract module writes it as ArrayBuffer.
template <>
struct Described<app::ByteAnswer> {
    static TypeInfo describe() { return TypeInfo{}; }
};

} // namespace kesta::json

namespace kesta::app {

// The refusal codes of a contract, as a constant the contract can point at.
template <RefusalCode... C>
inline constexpr std::array<RefusalCode, sizeof...(C)> refusals{C...};

namespace detail {

template <class Rec>
concept KeysRecord = requires { Rec::keys(); };

template <class T>
struct IsOptionalKey : std::false_type {};
template <class T>
struct IsOptionalKey<std::optional<T>> : std::true_type {};

// The type of a keys() record: required keys, and optional members that may be absent or null.
template <KeysRecord Rec>
const json::TypeInfo& keys_type() {
    static const json::TypeInfo t = [] {
        json::TypeInfo out;
        out.shape = json::Shape::Record;
        out.cpp = json::detail::cpp_name<Rec>();
        Rec::keys().each([&](const auto& k) {
            using M = std::remove_cvref_t<decltype(std::declval<Rec&>().*(k.member))>;
            out.fields.push_back(
                json::FieldInfo{k.name, json::type_ref<M>(),
                                IsOptionalKey<M>::value ? json::Presence::Optional : json::Presence::Required,
                                json::WriteIf::Always, false});
        });
        return out;
    }();
    return t;
}

} // namespace detail

// The argument type of Args: a keys() record or a Record<T>.
template <class Args>
constexpr json::TypeRef args_ref() {
    if constexpr (detail::KeysRecord<Args>)
        return &detail::keys_type<Args>;
    else
        return json::type_ref<Args>();
}

template <class Args, class Answer>
constexpr CommandContract contract(std::string_view name, std::span<const RefusalCode> codes = {}) {
    return CommandContract{name, args_ref<Args>(), json::type_ref<Answer>(), codes};
}

// A command whose refusals are objects of its own, with their "code" inside.
template <class Args, class Answer>
constexpr CommandContract contract_with_error_objects(std::string_view name) {
    return CommandContract{name, args_ref<Args>(), json::type_ref<Answer>(), {}, true};
}

// True for a command whose success is a byte answer.
inline bool answers_bytes(const CommandContract& c) {
    return c.answer == json::type_ref<ByteAnswer>();
}

// The codes the page may read from a command: lib_switched first when it takes `lib`, then its
// own, each once.
std::vector<RefusalCode> refusal_codes(const CommandRow& row, const CommandContract& c);

// The refusals the road itself answers for any command, whatever its contract: a call dropped
// unanswered at the exit, and a command behind the gate while the application is locked.
inline constexpr std::array road_refusals{RefusalCode::cancelled, RefusalCode::app_locked};

// True when `code` is one a call of the command may answer: its contract's or the road's.
bool may_answer(const CommandRow& row, const CommandContract& c, RefusalCode code);

} // namespace kesta::app
