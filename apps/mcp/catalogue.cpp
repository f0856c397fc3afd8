/*
 * Turns a constant table of tools into a catalogue that is searched by name and listed as MCP Tool
 * objects. build_tool_catalogue walks the table, asks each row for its input schema, joins the
 * descriptor with the handler for the row's name, and gives up at the first schema that can't be
 * published. Schemas are built on first use, kept in function-local statics and passed on as
 * shared pointers, so copying a descriptor doesn't copy its schema; to_value does copy it into the
 * JSON it returns.
 */
#include "catalogue.hpp"

#include "records.hpp"

#include <fmt/format.h>

namespace kesta::mcp {

namespace {

std::shared_ptr<const json::Value> no_input_schema() {
    // Built on the first call and shared afterwards, so library_info and list_folders point at the
    // same value.
    static const auto schema = [] {
        json::Value s = json::Object{};
        s["properties"] = json::Object{};
        s["type"] = "object";
        return std::make_shared<const json::Value>(std::move(s));
    }();
    return schema;
}

// The record's schema as published: checked once, without the root "title" and "description".
template <class R>
Result<std::shared_ptr<const json::Value>, std::string> input_schema() {
    // One static per record type, which keeps a failure as well as a schema. TagEditArgs is
    // therefore checked once, though add_tags and remove_tags both ask for it.
    static const Result<std::shared_ptr<const json::Value>, std::string> outcome =
        []() -> Result<std::shared_ptr<const json::Value>, std::string> {
        const json::Value& generated = record_schema<R>();
        const json::Value* type = generated.find("type");
        // Only the plain string "object" passes. A root type of "array" ends as: the root "type"
        // is "array".
        if (!generated.is_object() || !type || !type->as_string() || *type->as_string() != "object") {
            std::string reason = !generated.is_object() ? "the schema is not an object"
                                 : !type                ? "the root has no \"type\""
                                                        : "the root \"type\" is " + json::write_value(*type);
            return fail(fmt::format("Invalid input schema for `{}`: {}", json::Record<R>::name, reason));
        }
        // The generated schema is a shared constant, so the two keys are erased from a copy.
        json::Value published = generated;
        published.as_object()->erase("title");
        published.as_object()->erase("description");
        return std::make_shared<const json::Value>(std::move(published));
    }();
    return outcome;
}

// The schema is held as a function, so setting up the table generates nothing and a bad record
// comes back as a Result from build_tool_catalogue. The views must point at text that outlives the
// catalogue, as the literals below do.
struct Row {
    std::string_view name;
    std::string_view description;
    ToolAnnotations annotations;
    Result<std::shared_ptr<const json::Value>, std::string> (*schema)();
};

Result<std::shared_ptr<const json::Value>, std::string> none() {
    return no_input_schema();
}

// Leaves the destructive and idempotent hints without a value, so a reading tool publishes only
// readOnlyHint true and openWorldHint false beside its title.
constexpr ToolAnnotations reader(std::string_view title) {
    return {title, true, std::nullopt, std::nullopt, false};
}
// Every editing tool is marked idempotent. The flag passed in is false for the two that only add,
// and true for those that remove or overwrite, such as set_rating.
constexpr ToolAnnotations editor(std::string_view title, bool destructive) {
    return {title, false, destructive, true, false};
}

// The order here doesn't reach the client, since the catalogue sorts by name. Each name also
// selects the row's handler, so it must match the one tool_handler knows.
const Row kRows[] = {
    {"library_info",
     "Which library is open, how many items it has, other library names, and whether\nviewing pictures is "
     "allowed.",
     reader("Library info"), &none},
    {"search_items",
     "Search items (photos, RAW files, videos) by words, tags, rating, colour label, file\ntype, folder or "
     "date "
     "added. Returns ids, names, size in pixels, rating and label.",
     reader("Search items"), &input_schema<SearchArgs>},
    {"recent_items",
     "Items added to the library recently (new imports, auto-import, browser extension,\nscreenshots), "
     "newest "
     "first.",
     reader("Recent items"), &input_schema<RecentArgs>},
    {"get_item",
     "Full details of one item: path, tags, rating, colour label, note, source URL,\nvirtual folders, "
     "camera/lens/exposure, palette and client comments.",
     reader("Item details"), &input_schema<IdArgs>},
    {"list_folders",
     "Source folders (real folders on disk), virtual folders and smart folders with item\ncounts. "
     "Password-protected folders show only their name.",
     reader("List folders"), &none},
    {"list_tags", "Tags used in the library, most used first.", reader("List tags"), &input_schema<TagArgs>},
    {"view_image",
     "Look at one picture: returns a small JPEG preview (no metadata) so you can describe\nor compare it. "
     "Works "
     "for RAW, HEIC, JPEG, PNG and more. Only when the user allowed it.",
     reader("View image"), &input_schema<ViewArgs>},
    {"add_tags",
     "Add tags to items. Changes only Zelvik's data, never the picture files. The user\nmust allow it in the "
     "app "
     "(confirmation card).",
     editor("Add tags", false), &input_schema<TagEditArgs>},
    {"remove_tags", "Remove tags from items. The user must allow it in the app (confirmation card).",
     editor("Remove tags", true), &input_schema<TagEditArgs>},
    {"set_rating", "Set the star rating (0-5) of items. The user must allow it in the app.",
     editor("Set rating", true), &input_schema<RatingArgs>},
    {"set_color_label", "Set or clear the colour label of items. The user must allow it in the app.",
     editor("Set colour label", true), &input_schema<LabelArgs>},
    {"add_to_folder",
     "Put items into a virtual folder (the files stay where they are). The user must allow\nit in the app.",
     editor("Add to folder", false), &input_schema<FolderEditArgs>},
    {"remove_from_folder",
     "Take items out of a virtual folder (nothing is deleted). The user must allow it in the\napp.",
     editor("Remove from folder", true), &input_schema<FolderEditArgs>},
};

void put_hint(json::Object& o, std::string_view key, std::optional<bool> hint) {
    // Tests whether a value is present, not whether it is true: add_tags still publishes
    // destructiveHint as false.
    if (hint)
        o.emplace(std::string(key), *hint);
}

} // namespace

json::Value ToolDescriptor::to_value() const {
    json::Object a;
    a["title"] = annotations.title;
    put_hint(a, "readOnlyHint", annotations.read_only);
    put_hint(a, "destructiveHint", annotations.destructive);
    put_hint(a, "idempotentHint", annotations.idempotent);
    put_hint(a, "openWorldHint", annotations.open_world);
    json::Object t;
    t["annotations"] = std::move(a);
    t["description"] = description;
    // Copies the whole schema out of the shared pointer, which must not be null here.
    t["inputSchema"] = *input_schema;
    t["name"] = name;
    return t;
}

void ToolCatalogue::add(ToolEntry entry) {
    // The key is made before the entry is moved into the map in the next statement.
    std::string name(entry.descriptor.name);
    entries_.insert_or_assign(std::move(name), std::move(entry));
}

void ToolCatalogue::remove(std::string_view name) {
    if (auto it = entries_.find(name); it != entries_.end())
        entries_.erase(it);
}

// The pointer leads into the map: adding other tools leaves it valid, removing this one doesn't.
// Disabled names are found too; only the listing leaves them out.
const ToolEntry* ToolCatalogue::find(std::string_view name) const {
    auto it = entries_.find(name);
    return it == entries_.end() ? nullptr : &it->second;
}

std::vector<ToolDescriptor> ToolCatalogue::listing() const {
    std::vector<ToolDescriptor> out;
    out.reserve(entries_.size());
    for (const auto& [name, entry] : entries_) // the map's order is byte order
        if (!disabled_.contains(name))
            out.push_back(entry.descriptor);
    return out;
}

Result<ToolCatalogue, std::string> build_tool_catalogue() {
    ToolCatalogue catalogue;
    for (const Row& row : kRows) {
        auto schema = row.schema();
        // The first failure drops the catalogue built so far, so a caller gets all tools or none.
        if (!schema)
            return fail(std::move(schema.error()));
        catalogue.add(
            ToolEntry{ToolDescriptor{row.name, row.description, row.annotations, std::move(*schema)},
                      tool_handler(row.name)});
    }
    return catalogue;
}

} // namespace kesta::mcp
