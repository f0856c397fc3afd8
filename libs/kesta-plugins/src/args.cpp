/*
 * Turns one positional argument of a plug-in call, taken from its JSON array, into a typed value
 * or an invalid-argument error that names it. The element goes through the shared JSON reader; a
 * region is first read as four floats and then built from them. The template bodies live here, so
 * the instantiations at the end decide which kinds other source files can link against.
 */
#include "kesta/plugins/args.hpp"

#include "kesta/base/json.hpp"

#include <fmt/format.h>

#include <array>

namespace kesta::plugin {

namespace {

// Puts the argument's name before the reader's message: name "id" gives "argument id: " followed
// by that message.
PluginError bad_argument(std::string_view name, std::string_view message) {
    return PluginError::invalid(fmt::format("argument {}: {}", name, message));
}

template <class T>
Result<T, PluginError> read_arg(const json::Value& v, std::string_view name) {
    auto r = json::from_value<T>(v);
    if (!r)
        return fail(bad_argument(name, r.error().message));
    return std::move(*r);
}

} // namespace

template <ArgKind T>
Result<T, PluginError> arg(const json::Array& args, std::size_t position, std::string_view name) {
    // Stands in for an argument past the end of the array: with two arguments given, position 2
    // reads this value instead of failing here, and the kind's reader decides whether that is
    // acceptable. It is static because v only refers to it.
    static const json::Value kNull;
    const json::Value& v = position < args.size() ? args[position] : kNull;
    if constexpr (std::same_as<T, arg_kind::Region>) {
        // Two layers to unwrap: the Result says whether the value could be read, the optional
        // inside it whether there was a region at all.
        auto r = read_arg<std::optional<std::array<float, 4>>>(v, name);
        if (!r)
            return fail(std::move(r).error());
        // No region is a valid answer, not an error.
        if (!*r)
            return arg_kind::Region();
        // The array's order is the contract: [0.1, 0.2, 0.5, 0.4] starts at x 0.1, y 0.2 and is
        // 0.5 wide and 0.4 high.
        const auto& [x, y, w, h] = **r;
        return arg_kind::Region(core::CommentRect{x, y, w, h});
    } else {
        return read_arg<T>(v, name);
    }
}

// A new kind needs its own line here; without it a caller in another source file compiles but does
// not link.
template Result<arg_kind::TextList, PluginError> arg<arg_kind::TextList>(const json::Array&, std::size_t,
                                                                         std::string_view);
template Result<arg_kind::IdList, PluginError> arg<arg_kind::IdList>(const json::Array&, std::size_t,
                                                                     std::string_view);
template Result<arg_kind::Region, PluginError> arg<arg_kind::Region>(const json::Array&, std::size_t,
                                                                     std::string_view);
template Result<arg_kind::OptText, PluginError> arg<arg_kind::OptText>(const json::Array&, std::size_t,
                                                                       std::string_view);
template Result<arg_kind::OptInt, PluginError> arg<arg_kind::OptInt>(const json::Array&, std::size_t,
                                                                     std::string_view);
template Result<arg_kind::Query, PluginError> arg<arg_kind::Query>(const json::Array&, std::size_t,
                                                                   std::string_view);
template Result<arg_kind::Any, PluginError> arg<arg_kind::Any>(const json::Array&, std::size_t,
                                                               std::string_view);
template Result<arg_kind::Text, PluginError> arg<arg_kind::Text>(const json::Array&, std::size_t,
                                                                 std::string_view);
template Result<arg_kind::Rating, PluginError> arg<arg_kind::Rating>(const json::Array&, std::size_t,
                                                                     std::string_view);
template Result<arg_kind::Id, PluginError> arg<arg_kind::Id>(const json::Array&, std::size_t,
                                                             std::string_view);
template Result<arg_kind::Unsigned, PluginError> arg<arg_kind::Unsigned>(const json::Array&, std::size_t,
                                                                         std::string_view);

} // namespace kesta::plugin
