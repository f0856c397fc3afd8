/*
 * Models a request for items as plain values: a Scope picks the base set, an ItemFilter narrows
 * it, and a SortKey with a direction orders what is left; ItemQuery bundles the parts. The json
 * specializations below describe the same types to the JSON layer field by field, so a change to a
 * struct usually needs a matching change in its field list. They build on each other: ItemQuery's
 * record needs the Scope enum, which in turn needs the records of the scopes that carry data. For
 * typed searches, the output of search_tokens is the input of fts_prefix_query.
 */
#pragma once
// Which items a view wants and in which order, as the interface, plug-ins and the MCP server send
// it, with its JSON form. A query is read once and never changed; query.hpp turns it into SQL.
#include "kesta/base/json.hpp"
#include "kesta/core/items.hpp"
#include "kesta/core/smart_rules.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kesta::core {

namespace scope {
// Carries no data, so two values are equal by definition and only the variant's index tells this
// scope from the other empty ones. Being the first alternative of Scope, it is also what a
// default-constructed Scope holds.
struct All {
    friend bool operator==(const All&, const All&) = default;
};
struct Uncategorized {
    friend bool operator==(const Uncategorized&, const Uncategorized&) = default;
};
struct Untagged {
    friend bool operator==(const Untagged&, const Untagged&) = default;
};
struct RecentlyUsed {
    friend bool operator==(const RecentlyUsed&, const RecentlyUsed&) = default;
};
// Every live item in an order fixed by the seed and the ids.
struct Random {
    // Required in the JSON form, so a sender has to choose a seed; the 0 applies to values built
    // in C++. Sending the same seed again keeps the order stable, a new one reshuffles.
    std::uint32_t seed = 0;
    friend bool operator==(const Random&, const Random&) = default;
};
struct Trash {
    friend bool operator==(const Trash&, const Trash&) = default;
};
// Items of one source folder; `sub_path` narrows to a sub-folder, `direct` leaves out deeper ones.
struct Folder {
    std::int64_t folder_id = 0;
    // Absent means the source folder from its root; `direct` then keeps only the items lying
    // immediately in that root.
    std::optional<std::string> sub_path;
    bool direct = false;
    friend bool operator==(const Folder&, const Folder&) = default;
};
// A virtual folder with its shown sub-folders.
struct VFolder {
    std::int64_t id = 0;
    friend bool operator==(const VFolder&, const VFolder&) = default;
};
struct Tag {
    // This scope refers to its target by text, where the folder scopes use row ids.
    std::string name;
    friend bool operator==(const Tag&, const Tag&) = default;
};
struct SmartFolder {
    // Only the id travels with the query, not the rules behind it, so two equal queries can give
    // different items once those rules are edited.
    std::int64_t id = 0;
    friend bool operator==(const SmartFolder&, const SmartFolder&) = default;
};
} // namespace scope

using Scope =
    std::variant<scope::All, scope::Uncategorized, scope::Untagged, scope::RecentlyUsed, scope::Random,
                 scope::Trash, scope::Folder, scope::VFolder, scope::Tag, scope::SmartFolder>;

// The two emptiness tests take no operand. That is why TextCond's value may be left out of the
// JSON while its op may not.
enum class TextOp { Contains, NotContains, IsEmpty, IsNotEmpty };

struct TextCond {
    TextOp op = TextOp::Contains;
    std::string value;
    friend bool operator==(const TextCond&, const TextCond&) = default;
};

// Inclusive bounds; a missing bound is open.
struct RangeI64 {
    // Either end works alone: min 100 without max accepts 100 and everything above it. With both
    // absent the range restricts nothing, which is the state of a default-constructed one.
    std::optional<std::int64_t> min;
    std::optional<std::int64_t> max;
    friend bool operator==(const RangeI64&, const RangeI64&) = default;
};

// The facets of the filter counts, in their fixed order.
enum class Facet { Rating, Label, Ext, Shape, Tag, VFolder, Camera, Lens, ClientMark };

// Every condition present must hold; the values of one list are alternatives unless said otherwise.
// Members are in the declaration order of the JSON form.
struct ItemFilter {
    std::optional<std::string> search; // the user's words as typed
    std::vector<std::string> search_fields;
    std::vector<std::uint8_t> ratings;
    std::vector<std::string> labels;
    std::vector<std::string> tags; // all of them, or any one with tags_any
    std::vector<std::string> exts;
    std::vector<Shape> shapes;
    std::vector<std::string> exclude_tags;
    std::vector<std::string> exclude_exts;
    // Exclusions apply on top of the positive lists, since all conditions must hold together:
    // ratings 4 and 5 with 5 excluded leaves only items rated 4.
    std::vector<std::uint8_t> exclude_ratings;
    std::vector<std::string> exclude_labels;
    std::vector<Shape> exclude_shapes;
    std::vector<ColorCond> colors;
    std::vector<std::int64_t> vfolders;
    std::vector<std::int64_t> exclude_vfolders;
    // Ranges need no optional around them: the default, open at both ends, already stands for no
    // condition.
    RangeI64 width;
    RangeI64 height;
    RangeI64 duration_ms;
    RangeI64 size;
    // Optional, unlike the ranges, because a default TextCond is already a condition (its op is
    // Contains); only an absent one means that the text is not looked at.
    std::optional<TextCond> note;
    std::optional<TextCond> url;
    std::optional<TextCond> comment;
    RangeI64 date_added;
    RangeI64 date_modified;
    std::vector<std::string> cameras;
    std::vector<std::string> exclude_cameras;
    std::vector<std::string> lenses;
    std::vector<std::string> exclude_lenses;
    RangeI64 iso;
    RangeI64 focal_mm;
    // Changes how `tags` is read: with tags a and b, false asks for items having both, true
    // accepts items having either.
    bool tags_any = false;
    std::vector<std::string> client_marks;             // "regions", "notes"
    // The optional separates two cases that a plain list would merge: absent places no limit on
    // the ids, while an empty list matches nothing. Code that builds a filter must not turn one
    // into the other.
    std::optional<std::vector<std::int64_t>> only_ids; // present but empty: no item
    // A plain list is enough here, because excluding no ids and having no exclusion mean the same.
    std::vector<std::int64_t> not_ids;

    // Lists compare element by element in order, so tags {a, b} and {b, a} make unequal filters
    // although they select the same items.
    friend bool operator==(const ItemFilter&, const ItemFilter&) = default;
};

struct ItemQuery {
    // Starts as scope::All in C++, but the JSON form has no default for it and requires the key.
    Scope scope;
    ItemFilter filter;
    // Together with `asc` false this puts the most recently added items first when a sender names
    // no order.
    SortKey sort = SortKey::DateAdded;
    bool asc = false;
    friend bool operator==(const ItemQuery&, const ItemQuery&) = default;
};

// The folded text cut into maximal runs of Unicode letters and digits; everything else separates.
std::vector<std::string> search_tokens(std::string_view text);

// The full-text MATCH text of the tokens: each a quoted prefix term, joined by spaces.
std::string fts_prefix_query(const std::vector<std::string>& tokens);

} // namespace kesta::core

// The JSON form: camelCase keys, unknown keys skipped, absent fields at their defaults, null only
// where a field is optional.

template <>
struct kesta::json::Record<kesta::core::scope::Random> {
    static constexpr std::string_view name = "Scope::Random";
    static constexpr auto fields = StaticList{req("seed", &kesta::core::scope::Random::seed)};
};

template <>
struct kesta::json::Record<kesta::core::scope::Folder> {
    static constexpr std::string_view name = "Scope::Folder";
    // Only folderId must be sent. A missing or null subPath reads as absent, and a missing direct
    // as false.
    static constexpr auto fields = StaticList{req("folderId", &kesta::core::scope::Folder::folder_id),
                                              opt("subPath", &kesta::core::scope::Folder::sub_path),
                                              dflt("direct", &kesta::core::scope::Folder::direct)};
};

template <>
struct kesta::json::Record<kesta::core::scope::VFolder> {
    static constexpr std::string_view name = "Scope::VFolder";
    static constexpr auto fields = StaticList{req("id", &kesta::core::scope::VFolder::id)};
};

template <>
struct kesta::json::Record<kesta::core::scope::Tag> {
    static constexpr std::string_view name = "Scope::Tag";
    static constexpr auto fields = StaticList{req("name", &kesta::core::scope::Tag::name)};
};

template <>
struct kesta::json::Record<kesta::core::scope::SmartFolder> {
    static constexpr std::string_view name = "Scope::SmartFolder";
    static constexpr auto fields = StaticList{req("id", &kesta::core::scope::SmartFolder::id)};
};

template <>
struct kesta::json::Enum<kesta::core::Scope> {
    static constexpr std::string_view name = "Scope";
    // The variant's name sits in the same object as its fields: Random with seed 7 is
    // {"type":"random","seed":7} and All is {"type":"all"}. No scope may therefore have a field of
    // its own called "type".
    static constexpr auto tagging = Tagging::Internal;
    static constexpr std::string_view tag = "type";
    // `unit` entries have no fields and need no record; `alt` entries rely on the Record of their
    // type above. A new alternative of Scope needs an entry here to get a JSON name.
    static constexpr auto variants = StaticList{
        unit<kesta::core::scope::All>("all"),
        unit<kesta::core::scope::Uncategorized>("uncategorized"),
        unit<kesta::core::scope::Untagged>("untagged"),
        unit<kesta::core::scope::RecentlyUsed>("recentlyUsed"),
        alt<kesta::core::scope::Random>("random"),
        unit<kesta::core::scope::Trash>("trash"),
        alt<kesta::core::scope::Folder>("folder"),
        alt<kesta::core::scope::VFolder>("vFolder"),
        alt<kesta::core::scope::Tag>("tag"),
        alt<kesta::core::scope::SmartFolder>("smartFolder"),
    };
};

template <>
struct kesta::json::Enum<kesta::core::SortKey> {
    static constexpr std::string_view name = "SortKey";
    // These strings are what senders write, so an enumerator can be renamed freely in C++ while
    // changing a string breaks existing senders.
    static constexpr auto variants = names<kesta::core::SortKey>({
        {kesta::core::SortKey::Name, "name"},
        {kesta::core::SortKey::DateAdded, "dateAdded"},
        {kesta::core::SortKey::DateModified, "dateModified"},
        {kesta::core::SortKey::DateCreated, "dateCreated"},
        {kesta::core::SortKey::Size, "size"},
        {kesta::core::SortKey::Rating, "rating"},
        {kesta::core::SortKey::Extension, "extension"},
        {kesta::core::SortKey::Dimensions, "dimensions"},
        {kesta::core::SortKey::Title, "title"},
        {kesta::core::SortKey::Duration, "duration"},
        {kesta::core::SortKey::Random, "random"},
    });
};

template <>
struct kesta::json::Enum<kesta::core::TextOp> {
    static constexpr std::string_view name = "TextOp";
    static constexpr auto variants = names<kesta::core::TextOp>({
        {kesta::core::TextOp::Contains, "contains"},
        {kesta::core::TextOp::NotContains, "notContains"},
        {kesta::core::TextOp::IsEmpty, "isEmpty"},
        {kesta::core::TextOp::IsNotEmpty, "isNotEmpty"},
    });
};

template <>
struct kesta::json::Enum<kesta::core::Facet> {
    static constexpr std::string_view name = "Facet";
    // The virtual folder facet is spelled "vFolder", like the scope, whereas the filter's list of
    // them has the key "vfolders" with a small f.
    static constexpr auto variants = names<kesta::core::Facet>({
        {kesta::core::Facet::Rating, "rating"},
        {kesta::core::Facet::Label, "label"},
        {kesta::core::Facet::Ext, "ext"},
        {kesta::core::Facet::Shape, "shape"},
        {kesta::core::Facet::Tag, "tag"},
        {kesta::core::Facet::VFolder, "vFolder"},
        {kesta::core::Facet::Camera, "camera"},
        {kesta::core::Facet::Lens, "lens"},
        {kesta::core::Facet::ClientMark, "clientMark"},
    });
};

template <>
struct kesta::json::Record<kesta::core::TextCond> {
    static constexpr std::string_view name = "TextCond";
    // {"op":"isEmpty"} is complete as it stands; value then keeps its default.
    static constexpr auto fields =
        StaticList{req("op", &kesta::core::TextCond::op), dflt("value", &kesta::core::TextCond::value)};
    static constexpr bool seq_form = true;
};

template <>
struct kesta::json::Record<kesta::core::RangeI64> {
    static constexpr std::string_view name = "RangeI64";
    // An empty object is valid and gives the open range; null at either end means the same as
    // leaving that end out.
    static constexpr auto fields =
        StaticList{opt("min", &kesta::core::RangeI64::min), opt("max", &kesta::core::RangeI64::max)};
    static constexpr bool seq_form = true;
};

template <>
struct kesta::json::Record<kesta::core::ItemFilter> {
    using F = kesta::core::ItemFilter;
    static constexpr std::string_view name = "ItemFilter";
    // `opt` goes with the std::optional members, where null is accepted, and `dflt` with the rest,
    // where a key may be missing but not null. No key is required, so {} reads as a filter without
    // conditions. Keep this list in step with the struct: a member without an entry would be
    // neither read nor written.
    static constexpr auto fields = StaticList{
        opt("search", &F::search),
        dflt("searchFields", &F::search_fields),
        dflt("ratings", &F::ratings),
        dflt("labels", &F::labels),
        dflt("tags", &F::tags),
        dflt("exts", &F::exts),
        dflt("shapes", &F::shapes),
        dflt("excludeTags", &F::exclude_tags),
        dflt("excludeExts", &F::exclude_exts),
        dflt("excludeRatings", &F::exclude_ratings),
        dflt("excludeLabels", &F::exclude_labels),
        dflt("excludeShapes", &F::exclude_shapes),
        dflt("colors", &F::colors),
        dflt("vfolders", &F::vfolders),
        dflt("excludeVfolders", &F::exclude_vfolders),
        dflt("width", &F::width),
        dflt("height", &F::height),
        dflt("durationMs", &F::duration_ms),
        dflt("size", &F::size),
        opt("note", &F::note),
        opt("url", &F::url),
        opt("comment", &F::comment),
        dflt("dateAdded", &F::date_added),
        dflt("dateModified", &F::date_modified),
        dflt("cameras", &F::cameras),
        dflt("excludeCameras", &F::exclude_cameras),
        dflt("lenses", &F::lenses),
        dflt("excludeLenses", &F::exclude_lenses),
        dflt("iso", &F::iso),
        dflt("focalMm", &F::focal_mm),
        dflt("tagsAny", &F::tags_any),
        dflt("clientMarks", &F::client_marks),
        opt("onlyIds", &F::only_ids),
        dflt("notIds", &F::not_ids),
    };
};

template <>
struct kesta::json::Record<kesta::core::ItemQuery> {
    static constexpr std::string_view name = "ItemQuery";
    // The smallest query is {"scope":{"type":"all"}}: it reads as an empty filter, sorted by date
    // added, descending.
    static constexpr auto fields = StaticList{
        req("scope", &kesta::core::ItemQuery::scope), dflt("filter", &kesta::core::ItemQuery::filter),
        dflt("sort", &kesta::core::ItemQuery::sort), dflt("asc", &kesta::core::ItemQuery::asc)};
    static constexpr bool seq_form = true;
};
