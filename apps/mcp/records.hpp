/*
 * Describes each tool's input once as a list of keys and struct members, and derives from it both
 * the reading of a call's arguments and the published JSON schema. A parallel set of text records
 * holds the descriptions, matched to the fields by position. The schema generator walks the field
 * list at run time but picks each property's shape from the member's C++ type at compile time.
 * Reading gives either the filled record or an invalid-params error whose opening words the server
 * looks for.
 */
#pragma once
// The tools' input records as the protocol sees them: their reading from a call's "arguments" and
// the schema documents published as the tools' input schemas. Both come from one field list per
// record; the schema adds only the texts a client reads.
#include "rpc.hpp"

#include "kesta/base/json.hpp"
#include "kesta/mcp/tools.hpp"

#include <array>
#include <string_view>
#include <type_traits>

// The key strings are the protocol's names and the member pointers the C++ side, so a member can
// be renamed without clients noticing, while a changed key breaks their calls. The order matters
// too: the texts in RecordTexts<SearchArgs> follow it.
template <>
struct kesta::json::Record<kesta::mcp::SearchArgs> {
    using T = kesta::mcp::SearchArgs;
    static constexpr std::string_view name = "SearchArgs";
    static constexpr auto fields = StaticList{
        opt("query", &T::query),
        dflt("tags", &T::tags),
        opt("minRating", &T::min_rating),
        dflt("labels", &T::labels),
        dflt("extensions", &T::extensions),
        opt("virtualFolderId", &T::virtual_folder_id),
        opt("sourceFolderId", &T::source_folder_id),
        opt("addedWithinHours", &T::added_within_hours),
        opt("sort", &T::sort),
        opt("limit", &T::limit),
        opt("offset", &T::offset),
    };
};

template <>
struct kesta::json::Record<kesta::mcp::RecentArgs> {
    using T = kesta::mcp::RecentArgs;
    static constexpr std::string_view name = "RecentArgs";
    static constexpr auto fields = StaticList{opt("hours", &T::hours), opt("limit", &T::limit)};
};

template <>
struct kesta::json::Record<kesta::mcp::IdArgs> {
    using T = kesta::mcp::IdArgs;
    static constexpr std::string_view name = "IdArgs";
    static constexpr auto fields = StaticList{req("id", &T::id)};
};

template <>
struct kesta::json::Record<kesta::mcp::TagArgs> {
    using T = kesta::mcp::TagArgs;
    static constexpr std::string_view name = "TagArgs";
    static constexpr auto fields = StaticList{opt("limit", &T::limit)};
};

// Here the id must be present while max_side may be left out; the schema's "required" list then
// holds "id" alone.
template <>
struct kesta::json::Record<kesta::mcp::ViewArgs> {
    using T = kesta::mcp::ViewArgs;
    static constexpr std::string_view name = "ViewArgs";
    static constexpr auto fields = StaticList{req("id", &T::id), opt("max_side", &T::max_side)};
};

template <>
struct kesta::json::Record<kesta::mcp::RatingArgs> {
    using T = kesta::mcp::RatingArgs;
    static constexpr std::string_view name = "RatingArgs";
    static constexpr auto fields = StaticList{req("ids", &T::ids), req("rating", &T::rating)};
};

// The label is optional although the ids are required: leaving it out reads the same way as the
// null that the published text offers for removing a label.
template <>
struct kesta::json::Record<kesta::mcp::LabelArgs> {
    using T = kesta::mcp::LabelArgs;
    static constexpr std::string_view name = "LabelArgs";
    static constexpr auto fields = StaticList{req("ids", &T::ids), opt("label", &T::label)};
};

template <>
struct kesta::json::Record<kesta::mcp::TagEditArgs> {
    using T = kesta::mcp::TagEditArgs;
    static constexpr std::string_view name = "TagEditArgs";
    static constexpr auto fields = StaticList{req("ids", &T::ids), req("tags", &T::tags)};
};

template <>
struct kesta::json::Record<kesta::mcp::FolderEditArgs> {
    using T = kesta::mcp::FolderEditArgs;
    static constexpr std::string_view name = "FolderEditArgs";
    static constexpr auto fields = StaticList{req("folder_id", &T::folder_id), req("ids", &T::ids)};
};

namespace kesta::mcp {

// What the schema documents say beyond the field list: one text per field in its order, the
// record's own description, and whether every property names its default (SearchArgs only).
template <class R>
struct RecordTexts;

// The one record with a description of its own and with defaults switched on, which adds a
// "default" entry to each of its properties.
template <>
struct RecordTexts<SearchArgs> {
    static constexpr std::string_view description = "Search input (all optional).";
    static constexpr bool defaults = true;
    // Entry n describes field n of the Record above: the third text, on the lowest star rating,
    // goes to "minRating". A field inserted in the middle needs its text at the same place.
    static constexpr std::array<std::string_view, 11> properties = {
        "Words to look for in file name, title, note, tags and source URL (accent-insensitive:\n\"co dau\" "
        "finds "
        "\"cô dâu\").",
        "Items must carry ALL these tags.",
        "Lowest star rating (1-5).",
        "Colour labels, any of: red, orange, yellow, green, aqua, blue, purple, pink.",
        "File extensions without dot, any of (e.g. \"arw\", \"nef\", \"jpg\", \"heic\", \"mp4\").",
        "Only items in this virtual folder (id from list_folders), sub folders included.",
        "Only items in this source folder (id from list_folders).",
        "Only items added within the last N hours.",
        "\"dateAdded\" (default, newest first), \"name\", \"rating\", \"size\", \"dateCreated\".",
        "Max results (default 50, max 200).",
        "Skip this many results (paging).",
    };
};

template <>
struct RecordTexts<RecentArgs> {
    // An empty description leaves the key out of the schema altogether instead of publishing an
    // empty string.
    static constexpr std::string_view description = {};
    static constexpr bool defaults = false;
    static constexpr std::array<std::string_view, 2> properties = {
        "Look back this many hours (default 24, max 8760).",
        "Max results (default 50, max 200).",
    };
};

// Shared by the records that take one item's id, so their wording can't drift apart.
inline constexpr std::string_view kItemIdText = "Item id (from search_items or recent_items).";
inline constexpr std::string_view kEditIdsText = "Item ids, at most 500.";

template <>
struct RecordTexts<IdArgs> {
    static constexpr std::string_view description = {};
    static constexpr bool defaults = false;
    static constexpr std::array<std::string_view, 1> properties = {kItemIdText};
};

template <>
struct RecordTexts<TagArgs> {
    static constexpr std::string_view description = {};
    static constexpr bool defaults = false;
    static constexpr std::array<std::string_view, 1> properties = {
        "Max tags, most used first (default 200)."};
};

template <>
struct RecordTexts<ViewArgs> {
    static constexpr std::string_view description = {};
    static constexpr bool defaults = false;
    // The pixel range is only told to the client here; the generated schema carries no such
    // bounds, and reading the record through from_arguments adds no check of its own for them.
    static constexpr std::array<std::string_view, 2> properties = {
        kItemIdText,
        "Longest side of the preview in pixels, 256-1568 (default 1024). Bigger = sharper and\nmore tokens.",
    };
};

template <>
struct RecordTexts<RatingArgs> {
    static constexpr std::string_view description = {};
    static constexpr bool defaults = false;
    static constexpr std::array<std::string_view, 2> properties = {kEditIdsText,
                                                                   "Stars 0-5 (0 removes the rating)."};
};

template <>
struct RecordTexts<LabelArgs> {
    static constexpr std::string_view description = {};
    static constexpr bool defaults = false;
    static constexpr std::array<std::string_view, 2> properties = {
        kEditIdsText,
        "One of red, orange, yellow, green, aqua, blue, purple, pink; null removes the label.",
    };
};

template <>
struct RecordTexts<TagEditArgs> {
    static constexpr std::string_view description = {};
    static constexpr bool defaults = false;
    static constexpr std::array<std::string_view, 2> properties = {
        "Item ids (from search_items / recent_items), at most 500.",
        "Tag names, e.g. [\"cô dâu\", \"váy cưới\"]. At most 100.",
    };
};

template <>
struct RecordTexts<FolderEditArgs> {
    static constexpr std::string_view description = {};
    static constexpr bool defaults = false;
    static constexpr std::array<std::string_view, 2> properties = {
        "Virtual folder id (from list_folders, \"virtual\" list).",
        kEditIdsText,
    };
};

inline constexpr std::string_view kSchemaDialect = "https://json-schema.org/draft/2020-12/schema";
// The server recognises a misfit by these words (kDeserializePrefix in its own file, without the
// final space). If the two part, a misfit is answered as a JSON-RPC error and no longer as a tool
// result.
inline constexpr std::string_view kDeserializeFailure = "failed to deserialize parameters: ";

namespace detail {

// Tells std::optional members from the rest; the schema gives them a null type and, where defaults
// are on, a null default.
template <class M>
struct IsOptional : std::false_type {};
template <class M>
struct IsOptional<std::optional<M>> : std::true_type {};

// Builds the schema of one member from its C++ type alone, so narrower limits such as "max 200"
// appear just in the description text. A type that is neither a listed scalar, a string nor an
// optional is taken for a list and must have a value_type, or the template does not compile.
template <class M>
json::Value property_schema() {
    json::Object p;
    if constexpr (std::is_same_v<M, std::int64_t>) {
        p["format"] = "int64";
        p["type"] = "integer";
    } else if constexpr (std::is_same_v<M, std::uint32_t>) {
        p["format"] = "uint32";
        p["minimum"] = 0;
        p["type"] = "integer";
    } else if constexpr (std::is_same_v<M, std::uint8_t>) {
        p["format"] = "uint8";
        p["maximum"] = 255;
        p["minimum"] = 0;
        p["type"] = "integer";
    } else if constexpr (std::is_same_v<M, std::string>) {
        p["type"] = "string";
    } else if constexpr (IsOptional<M>::value) {
        // The inner schema is kept and only its type widened. An optional std::uint32_t starts as
        // format "uint32", minimum 0, type "integer" and ends with type ["integer", "null"], so a
        // client may send null as well as leave the key out.
        json::Value inner = property_schema<typename M::value_type>();
        json::Value& type = inner["type"];
        type = json::Array{type, json::Value("null")};
        return inner;
    } else {
        // The element type goes through the same function, so a list of std::string gives items of
        // type "string" inside type "array".
        p["items"] = property_schema<typename M::value_type>();
        p["type"] = "array";
    }
    return p;
}

template <class R>
json::Value generate_schema() {
    using Texts = RecordTexts<R>;
    json::Value root = json::Object{};
    root["type"] = "object";
    json::Object properties;
    json::Array required;
    // Counts along with the field walk and is the only link between a field and its text.
    std::size_t i = 0;
    json::Record<R>::fields.each([&](const auto& field) {
        using F = std::remove_cvref_t<decltype(field)>;
        json::Value p = property_schema<typename F::Member>();
        p["description"] = Texts::properties[i++];
        // Optional members default to null and the others to an empty array. The second arm suits
        // lists alone, so a record with a required number or string must keep its defaults flag
        // false.
        if constexpr (Texts::defaults) {
            if constexpr (IsOptional<typename F::Member>::value)
                p["default"] = json::Value();
            else
                p["default"] = json::Array{};
        }
        properties.emplace(std::string(field.key), std::move(p));
        if constexpr (F::presence == json::Presence::Required)
            required.emplace_back(field.key);
    });
    // Keeps the index above within the text array: a field added without enlarging the array stops
    // the build. It compares counts only, so two swapped texts still compile and describe the
    // wrong properties.
    static_assert(std::remove_cvref_t<decltype(json::Record<R>::fields)>::size == Texts::properties.size());
    root["properties"] = std::move(properties);
    // Left out when no field is required, as for SearchArgs, instead of published as an empty
    // list.
    if (!required.empty())
        root["required"] = std::move(required);
    if (!Texts::description.empty())
        root["description"] = Texts::description;
    root["title"] = json::Record<R>::name;
    root["$schema"] = kSchemaDialect;
    return root;
}

} // namespace detail

// The record's schema document, generated once per process.
template <class R>
const json::Value& record_schema() {
    // Each R has its own static. The first caller builds it while concurrent callers wait, and the
    // returned reference stays good afterwards.
    static const json::Value schema = detail::generate_schema<R>();
    return schema;
}

// Reads a call's "arguments" (absent or null: an empty object). A misfit is the invalid-params
// failure whose message the server turns into a tool result.
template <class R>
Result<R, RpcError> from_arguments(const json::Value* arguments) {
    static const json::Value empty = json::Object{};
    // Both arms are const lvalues, so v refers to the client's value or to the static empty object
    // without a copy. With the empty object a record of optional fields still reads, while one
    // with a required field fails.
    const json::Value& v = arguments && !arguments->is_null() ? *arguments : empty;
    auto r = json::from_value<R>(v);
    if (!r)
        return fail(RpcError{kInvalidParams, std::string(kDeserializeFailure) + r.error().message});
    return std::move(*r);
}

} // namespace kesta::mcp
