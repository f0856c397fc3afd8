#pragma once
// The records plug-in calls answer with, as JSON values: every field present (an absent optional
// value as null), objects with their keys in byte order, which is how they reach the page. Only
// what a plug-in may learn is carried: no file paths (files.path is the one way to a path), no
// companion links, virtual folders or camera facts of an item, no paths or volumes of a folder.
#include "kesta/base/json_value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::core {
struct ItemDetail;
struct Folder;
struct SmartFolder;
struct SmartNode;
struct Comment;
struct TagInfo;
struct TagGroup;
struct ItemEvent;
struct VFolder;
} // namespace kesta::core

namespace kesta::plugin {

struct PluginItem {
    std::int64_t id = 0;
    std::string file_id;
    std::optional<std::string> hash;
    std::int64_t folder_id = 0;
    std::string name;
    std::string ext;
    std::int64_t size = 0;
    std::int64_t mtime_ms = 0;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::int64_t rating = 0;
    std::optional<std::string> label;
    std::optional<std::string> title;
    std::string note; // empty when the item has none
    std::string url;  // empty when the item has none
    std::vector<std::string> tags;
    std::int64_t added_at_ms = 0;
    std::optional<std::int64_t> duration_ms;
    bool missing = false;
    bool trashed = false;

    static PluginItem from(const core::ItemDetail& detail);
    friend bool operator==(const PluginItem&, const PluginItem&) = default;
};

// A source folder without its path and volume.
struct PluginSourceFolder {
    std::int64_t id = 0;
    std::string name;
    std::string kind;
    std::int64_t item_count = 0;
    bool online = false;

    static PluginSourceFolder from(const core::Folder& folder);
    friend bool operator==(const PluginSourceFolder&, const PluginSourceFolder&) = default;
};

json::Value to_json(const PluginItem& item);
json::Value to_json(const PluginSourceFolder& folder);
// `rules` null when the row has none or its stored rules do not read.
json::Value to_json(const core::SmartFolder& folder);
// {kind "group", mode, children, negate} or {kind "rule", field, op, value}, the whole tree.
json::Value to_json(const core::SmartNode& node);
// The region's floats widened exactly: 0.1 reads 0.10000000149011612.
json::Value to_json(const core::Comment& comment);
json::Value to_json(const core::TagInfo& tag);
json::Value to_json(const core::TagGroup& group);
json::Value to_json(const core::ItemEvent& event);
json::Value to_json(const core::VFolder& folder);
// The storage's keys, in the order given.
json::Value to_json(const std::vector<std::string>& keys);

// A list of records, in its order.
template <class T>
json::Value to_json(const std::vector<T>& list) {
    json::Array out;
    out.reserve(list.size());
    for (const auto& e : list)
        out.push_back(to_json(e));
    return json::Value(std::move(out));
}

} // namespace kesta::plugin
