#pragma once
// Positional arguments of plug-in calls. Each is read by its kind from one element of the argument
// list; a position past the end reads as null and extra elements are ignored. The name serves only
// the message: a failure is invalid "argument {name}: {reader's message}". The readers check the
// JSON form only; ranges and limits belong to the methods.
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/item_query.hpp"
#include "kesta/core/records.hpp"
#include "kesta/plugins/error.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::plugin {

// The eleven kinds, by the C++ type each is read as. Integer kinds take only numbers written
// without fraction or exponent; a region is four numbers, each the nearest float, or null.
namespace arg_kind {
using TextList = std::vector<std::string>;
using IdList = std::vector<std::int64_t>;
using Region = std::optional<core::CommentRect>;
using OptText = std::optional<std::string>;
using OptInt = std::optional<std::int64_t>;
using Query = core::ItemQuery; // the application's own reader, object or array form
using Any = json::Value;       // taken unchanged, null when missing
using Text = std::string;
using Rating = std::uint8_t;
using Id = std::int64_t;
using Unsigned = std::uint64_t;
} // namespace arg_kind

template <class T>
concept ArgKind =
    std::same_as<T, arg_kind::TextList> || std::same_as<T, arg_kind::IdList> ||
    std::same_as<T, arg_kind::Region> || std::same_as<T, arg_kind::OptText> ||
    std::same_as<T, arg_kind::OptInt> || std::same_as<T, arg_kind::Query> || std::same_as<T, arg_kind::Any> ||
    std::same_as<T, arg_kind::Text> || std::same_as<T, arg_kind::Rating> || std::same_as<T, arg_kind::Id> ||
    std::same_as<T, arg_kind::Unsigned>;

template <ArgKind T>
Result<T, PluginError> arg(const json::Array& args, std::size_t position, std::string_view name);

} // namespace kesta::plugin
