#pragma once
// Records the library hands out, as read from its tables.
#include "kesta/base/json_value.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::core {

// One catalogued file.
struct Item {
    std::int64_t id = 0;
    std::int64_t folder_id = 0;
    std::string path; // folder path joined with the relative path, invalid UTF-8 as U+FFFD
    std::string name;
    std::string ext;
    std::int64_t size = 0;
    std::int64_t mtime_ms = 0;
    std::optional<std::int64_t> width;
    std::optional<std::int64_t> height;
    std::int64_t rating = 0;
    std::optional<std::string> label;
    std::string file_id;
    bool missing = false;
    std::optional<std::string> title;
    std::int64_t added_at_ms = 0;
    bool trashed = false;
    std::optional<std::int64_t> duration_ms;
    std::optional<std::int64_t> companion_of;
    std::optional<std::string> quick_hash;

    friend bool operator==(const Item&, const Item&) = default;
};

// One source folder. `online` comes from the library's in-memory map, not from the file.
struct Folder {
    std::int64_t id = 0;
    std::string path;
    std::string name;
    std::int64_t item_count = 0; // live items only
    std::string kind;            // "dir", "bookmarks" or "import"
    bool online = true;
    std::string volume_kind;
    std::optional<std::string> volume_name;

    friend bool operator==(const Folder&, const Folder&) = default;
};

// The region of a comment; stored as doubles, handed out in single precision.
struct CommentRect {
    float x = 0, y = 0, w = 0, h = 0;
    friend bool operator==(const CommentRect&, const CommentRect&) = default;
};

struct Comment {
    std::int64_t id = 0;
    std::string text;
    std::optional<CommentRect> region;
    std::int64_t created_ms = 0;
    friend bool operator==(const Comment&, const Comment&) = default;
};

// A tag that live items carry, with their number.
struct TagCount {
    std::string name;
    std::int64_t count = 0;
    friend bool operator==(const TagCount&, const TagCount&) = default;
};

// Every tag, with its live-item count (0 allowed), star and groups in ascending id order. Tags
// are addressed by name, so the record has no id.
struct TagInfo {
    std::string name;
    std::int64_t count = 0;
    bool starred = false;
    std::vector<std::int64_t> group_ids;
    friend bool operator==(const TagInfo&, const TagInfo&) = default;
};

struct TagGroup {
    std::int64_t id = 0;
    std::string name;
    std::optional<std::string> color;
    std::int64_t sort_order = 0;
    friend bool operator==(const TagGroup&, const TagGroup&) = default;
};

struct PhashEntry {
    std::int64_t item_id = 0;
    std::uint64_t hash = 0;
    std::optional<double> aspect; // width / height when both are known and positive
    friend bool operator==(const PhashEntry&, const PhashEntry&) = default;
};

// The two free-text columns of an item that set_item_field edits.
enum class ItemField { Note, Url };

// One row of an item's history: what changed, how, when and by whom.
struct ItemEvent {
    std::string kind;
    json::Value payload; // null when the stored text is not a JSON document
    std::int64_t at_ms = 0;
    std::string actor;
    friend bool operator==(const ItemEvent&, const ItemEvent&) = default;
};

} // namespace kesta::core
