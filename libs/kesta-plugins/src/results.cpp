/*
 * Turns core records into JSON values, member by member, under camel-case keys. An item or a
 * source folder is first narrowed to its plugin struct by from, and to_json then writes that
 * struct; the other core types go to to_json directly. An absent optional is written as null
 * instead of being left out, so the set of keys stays the same from one record to the next. The
 * functions share no state, and the small helpers at the top fix how optionals and lists look.
 */
#include "kesta/plugins/results.hpp"

#include "kesta/core/listing.hpp"
#include "kesta/core/records.hpp"
#include "kesta/core/smart_rules.hpp"
#include "kesta/core/vfolders.hpp"

#include <variant>

namespace kesta::plugin {

using json::Array;
using json::Object;
using json::Value;

namespace {

// Only an empty optional becomes null. An optional that holds 0 or an empty string keeps that
// value, so a reader can tell "unknown" from "zero".
template <class T>
Value or_null(const std::optional<T>& v) {
    return v ? Value(*v) : Value(nullptr);
}

Value texts(const std::vector<std::string>& list) {
    Array out(list.begin(), list.end());
    return Value(std::move(out));
}

// Keeps the order of the input and gives an empty array, not null, for an empty list.
Value ids(const std::vector<std::int64_t>& list) {
    Array out;
    out.reserve(list.size());
    for (std::int64_t id : list)
        out.emplace_back(id);
    return Value(std::move(out));
}

} // namespace

// Flattens two levels into one: note, url and tags sit on the detail, the remaining fields on the
// item inside it. Designated initialisers must follow the order in which the struct declares its
// members, so a new field has to go in at its declared place.
PluginItem PluginItem::from(const core::ItemDetail& detail) {
    const core::Item& it = detail.item;
    return PluginItem{
        .id = it.id,
        .file_id = it.file_id,
        .hash = it.quick_hash,
        .folder_id = it.folder_id,
        .name = it.name,
        .ext = it.ext,
        .size = it.size,
        .mtime_ms = it.mtime_ms,
        .width = it.width,
        .height = it.height,
        .rating = it.rating,
        .label = it.label,
        .title = it.title,
        .note = detail.note,
        .url = detail.url,
        .tags = detail.tags,
        .added_at_ms = it.added_at_ms,
        .duration_ms = it.duration_ms,
        .missing = it.missing,
        .trashed = it.trashed,
    };
}

// The values are matched to members by position, so this list must follow the struct's declaration
// order. These five values are what a plugin gets to know about a folder; anything else on the
// core record stops here.
PluginSourceFolder PluginSourceFolder::from(const core::Folder& folder) {
    return PluginSourceFolder{folder.id, folder.name, folder.kind, folder.item_count, folder.online};
}

// The order of the keys here does not show in the written text, because a JSON object keeps its
// keys in byte order: addedAtMs comes out first and width last.
Value to_json(const PluginItem& item) {
    return Value(Object{
        {"id", Value(item.id)},
        {"fileId", Value(item.file_id)},
        {"hash", or_null(item.hash)},
        {"folderId", Value(item.folder_id)},
        {"name", Value(item.name)},
        {"ext", Value(item.ext)},
        {"size", Value(item.size)},
        {"mtimeMs", Value(item.mtime_ms)},
        {"width", or_null(item.width)},
        {"height", or_null(item.height)},
        {"rating", Value(item.rating)},
        {"label", or_null(item.label)},
        {"title", or_null(item.title)},
        {"note", Value(item.note)},
        {"url", Value(item.url)},
        {"tags", texts(item.tags)},
        {"addedAtMs", Value(item.added_at_ms)},
        {"durationMs", or_null(item.duration_ms)},
        {"missing", Value(item.missing)},
        {"trashed", Value(item.trashed)},
    });
}

Value to_json(const PluginSourceFolder& folder) {
    return Value(Object{
        {"id", Value(folder.id)},
        {"name", Value(folder.name)},
        {"kind", Value(folder.kind)},
        {"itemCount", Value(folder.item_count)},
        {"online", Value(folder.online)},
    });
}

Value to_json(const core::SmartNode& node) {
    // Trees were read under the JSON layer's depth limit, so this recursion is bounded.
    return std::visit(
        [](const auto& n) -> Value {
            using N = std::remove_cvref_t<decltype(n)>;
            // The variant has two alternatives, so the else branch means a rule. A third type
            // would land there as well and would have to be given its own branch.
            if constexpr (std::is_same_v<N, core::SmartGroup>) {
                Array children;
                children.reserve(n.children.size());
                for (const auto& child : n.children)
                    children.push_back(to_json(child));
                return Value(Object{
                    {"kind", Value("group")},
                    {"mode", Value(n.mode == core::GroupMode::All ? "all" : "any")},
                    {"children", Value(std::move(children))},
                    {"negate", Value(n.negate)},
                });
            } else {
                // The value of a rule is JSON already and goes out with whatever shape it has, a
                // number, a string or a nested object.
                return Value(Object{
                    {"kind", Value("rule")},
                    {"field", Value(n.field)},
                    {"op", Value(n.op)},
                    {"value", n.value},
                });
            }
        },
        static_cast<const std::variant<core::SmartGroup, core::SmartRule>&>(node));
}

// The tree is dereferenced only when there is one. A folder without rules still has the rules key,
// set to null.
Value to_json(const core::SmartFolder& folder) {
    return Value(Object{
        {"id", Value(folder.id)},
        {"parentId", or_null(folder.parent_id)},
        {"name", Value(folder.name)},
        {"isGroup", Value(folder.is_group)},
        {"rules", folder.rules ? to_json(*folder.rules) : Value(nullptr)},
        {"sortOrder", Value(folder.sort_order)},
        {"itemCount", Value(folder.item_count)},
    });
}

Value to_json(const core::Comment& comment) {
    // Stays null for a comment on the item as a whole. A region becomes an array in the order x,
    // y, w, h. Widening float to double is exact, so the nearest float to 0.1 is written as
    // 0.10000000149011612.
    Value rect(nullptr);
    if (comment.region) {
        const auto& r = *comment.region;
        rect = Value(Array{Value(double(r.x)), Value(double(r.y)), Value(double(r.w)), Value(double(r.h))});
    }
    return Value(Object{
        {"id", Value(comment.id)},
        {"text", Value(comment.text)},
        {"rect", std::move(rect)},
        {"createdMs", Value(comment.created_ms)},
    });
}

Value to_json(const core::TagInfo& tag) {
    return Value(Object{
        {"name", Value(tag.name)},
        {"count", Value(tag.count)},
        {"starred", Value(tag.starred)},
        {"groupIds", ids(tag.group_ids)},
    });
}

Value to_json(const core::TagGroup& group) {
    return Value(Object{
        {"id", Value(group.id)},
        {"name", Value(group.name)},
        {"color", or_null(group.color)},
        {"sortOrder", Value(group.sort_order)},
    });
}

// The payload is passed on as the JSON it already is, while the other members are wrapped.
Value to_json(const core::ItemEvent& event) {
    return Value(Object{
        {"kind", Value(event.kind)},
        {"payload", event.payload},
        {"atMs", Value(event.at_ms)},
        {"actor", Value(event.actor)},
    });
}

Value to_json(const core::VFolder& folder) {
    return Value(Object{
        {"id", Value(folder.id)},
        {"parentId", or_null(folder.parent_id)},
        {"name", Value(folder.name)},
        {"sortOrder", Value(folder.sort_order)},
        {"itemCount", Value(folder.item_count)},
        {"color", or_null(folder.color)},
        {"icon", or_null(folder.icon)},
        {"description", Value(folder.description)},
        {"quickAccess", Value(folder.quick_access)},
        {"autoTags", texts(folder.auto_tags)},
        {"showSubfolderContent", Value(folder.show_subfolder_content)},
    });
}

Value to_json(const std::vector<std::string>& keys) {
    return texts(keys);
}

} // namespace kesta::plugin
