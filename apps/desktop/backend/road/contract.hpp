#pragma once
// A command's contract with the page: the type of its arguments, the type of its answer and the
// refusal codes it may answer. The page's typed module (apps/desktop/web/src/api/contract.gen.ts)
// is printed from these by the contract generator, and the contract test holds every command to
// its own.
//
// A family declares each command once, contract and handler in one entry, in its register
// function (or its feature's declare), with the handler bound to what it works on (the library
// families' context, commands/family.hpp; a feature itself):
//
//   struct RatingArgs {                       // the keys after state and `lib`, in reading order
//       std::vector<std::int64_t> ids;
//       std::uint8_t rating = 0;
//       static constexpr auto keys() {
//           return StaticList{cmd::key("ids", &RatingArgs::ids), cmd::key("rating", &RatingArgs::rating)};
//       }
//   };
//   ...the handler reads them with cmd::take_record(call, args), so the contract cannot drift...
//   return router.declare(Owner::Items, {
//       command<RatingArgs, std::uint64_t, refusals<RefusalCode::folder_locked>>(
//           "<the row's name>", with_context(c, cmd_rate_many)),
//       command<NoArgs, std::vector<TagInfo>>("<another row's name>", with_context(c, cmd_tags)),
//   });
//
// (commands/item_edit.cpp is one such family.) The row's quoted name appears in the entry and
// nowhere else outside the table: the road and the transports name a command they treat apart by
// its constant (command_names::…), and `scripts/list-commands --once` holds the code to it.
//
// The argument type is a record of the binder's keys() form (optional members may be absent or
// null) or a Record<T>; the answer type is what the handler answers (a job's Result<T, E> is T,
// void is null, json::Value is any JSON). `lib_switched` is implied for every command that takes
// `lib`. A feature's own codes (`code<…>`, road/refusal.hpp) go in refusals<…> like
// the road's. A row without an entry still appears in the page, as pending with loose types.
//
// A new command reaches the page by its row in road/commands.def and this entry; then rebuild
// and run `make contract` (or `cmake --build build --target contract`) to write the module into
// the web tree, where `tsc` shows every consumer that must change.
#include "road/commands_table.hpp"
#include "road/refusal.hpp"

#include "kesta/base/json_type.hpp"
#include "kesta/base/static_list.hpp"

#include <array>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace kesta::app {

struct CommandCall;

struct CommandContract {
    std::string_view name;
    json::TypeRef args = nullptr;   // a record of the keys after state and `lib`
    json::TypeRef answer = nullptr; // what a success answers
    std::span<const Code> refusals{};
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

// The refusal codes of a contract, as a constant the contract can point at: the road's
// (RefusalCode::…) and a feature's own (Code constants) alike.
template <auto... C>
inline constexpr std::array<Code, sizeof...(C)> refusals{Code(C)...};
inline constexpr std::array<Code, 0> no_refusals{};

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
constexpr CommandContract contract(std::string_view name, std::span<const Code> codes = {}) {
    return CommandContract{name, args_ref<Args>(), json::type_ref<Answer>(), codes};
}

// A command whose refusals are objects of its own, with their "code" inside.
template <class Args, class Answer>
constexpr CommandContract contract_with_error_objects(std::string_view name) {
    return CommandContract{name, args_ref<Args>(), json::type_ref<Answer>(), {}, true};
}

// One command as its family declares it: the contract and the handler together.
struct CommandEntry {
    CommandContract contract;
    std::function<void(CommandCall&)> handler;
};

// The entry of the command `name`: Args and Answer as for contract<…>, `Refusals` the codes it may
// answer (refusals<…>).
template <class Args, class Answer, const auto& Refusals = no_refusals, class Handler>
CommandEntry command(std::string_view name, Handler&& handler) {
    return CommandEntry{contract<Args, Answer>(name, Refusals), std::forward<Handler>(handler)};
}

// The same for a command whose refusals are objects of its own, with their "code" inside.
template <class Args, class Answer, class Handler>
CommandEntry command_with_error_objects(std::string_view name, Handler&& handler) {
    return CommandEntry{contract_with_error_objects<Args, Answer>(name), std::forward<Handler>(handler)};
}

// True for a command whose success is a byte answer.
inline bool answers_bytes(const CommandContract& c) {
    return c.answer == json::type_ref<ByteAnswer>();
}

// The codes the page may read from a command: lib_switched first when it takes `lib`, then its
// own, each once.
std::vector<Code> refusal_codes(const CommandRow& row, const CommandContract& c);

// The refusals the road itself answers for any command, whatever its contract: a call dropped
// unanswered at the exit, and a command behind the gate while the application is locked.
inline constexpr std::array road_refusals{Code(RefusalCode::cancelled), Code(RefusalCode::app_locked)};

// True when `code` is one a call of the command may answer: its contract's or the road's.
bool may_answer(const CommandRow& row, const CommandContract& c, Code code);

} // namespace kesta::app
