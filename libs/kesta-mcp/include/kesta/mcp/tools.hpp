#pragma once
// What the assistant server's tools take and what their bodies give back. The protocol side reads
// a call's arguments into these records and runs one body per call on its blocking pool; the bodies
// work on the shared read-only state and never see the protocol.
#include "kesta/ai/edit.hpp"
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/mcp/state.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kesta::mcp {

// The input records. Limits and defaults that the descriptions announce belong to the bodies: a
// record only checks the shape of the JSON and each field's integer range.
struct SearchArgs {
    std::optional<std::string> query;
    std::vector<std::string> tags;
    std::optional<std::uint8_t> min_rating;
    std::vector<std::string> labels;
    std::vector<std::string> extensions;
    std::optional<std::int64_t> virtual_folder_id;
    std::optional<std::int64_t> source_folder_id;
    std::optional<std::uint32_t> added_within_hours;
    std::optional<std::string> sort;
    std::optional<std::int64_t> limit;
    std::optional<std::int64_t> offset;
    friend bool operator==(const SearchArgs&, const SearchArgs&) = default;
};

struct RecentArgs {
    std::optional<std::uint32_t> hours;
    std::optional<std::int64_t> limit;
    friend bool operator==(const RecentArgs&, const RecentArgs&) = default;
};

struct IdArgs {
    std::int64_t id = 0;
    friend bool operator==(const IdArgs&, const IdArgs&) = default;
};

struct TagArgs {
    std::optional<std::int64_t> limit;
    friend bool operator==(const TagArgs&, const TagArgs&) = default;
};

struct ViewArgs {
    std::int64_t id = 0;
    std::optional<std::uint32_t> max_side;
    friend bool operator==(const ViewArgs&, const ViewArgs&) = default;
};

struct TagEditArgs {
    std::vector<std::int64_t> ids;
    std::vector<std::string> tags;
    friend bool operator==(const TagEditArgs&, const TagEditArgs&) = default;
};

struct RatingArgs {
    std::vector<std::int64_t> ids;
    std::uint8_t rating = 0;
    friend bool operator==(const RatingArgs&, const RatingArgs&) = default;
};

struct LabelArgs {
    std::vector<std::int64_t> ids;
    std::optional<std::string> label;
    friend bool operator==(const LabelArgs&, const LabelArgs&) = default;
};

struct FolderEditArgs {
    std::int64_t folder_id = 0;
    std::vector<std::int64_t> ids;
    friend bool operator==(const FolderEditArgs&, const FolderEditArgs&) = default;
};

// The edit tools' requests: the arguments as given, nothing checked or trimmed here; the
// application examines the request before it shows it to the user.
ai::EditRequest add_tags_request(TagEditArgs args);
ai::EditRequest remove_tags_request(TagEditArgs args);
ai::EditRequest set_rating_request(RatingArgs args);
ai::EditRequest set_color_label_request(LabelArgs args);
ai::EditRequest add_to_folder_request(FolderEditArgs args);
ai::EditRequest remove_from_folder_request(FolderEditArgs args);

// A picture for the client: JPEG bytes and their size in pixels.
struct Picture {
    std::vector<std::uint8_t> jpeg;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The tool bodies. Each runs on a blocking thread and may block (database, files, the bridge).
class ToolBodies {
public:
    virtual ~ToolBodies() = default;
    virtual Result<json::Value, ToolError> library_info(const Kesta& kesta) = 0;
    virtual Result<json::Value, ToolError> list_folders(const Kesta& kesta) = 0;
    virtual Result<json::Value, ToolError> list_tags(const Kesta& kesta,
                                                     std::optional<std::int64_t> limit) = 0;
    virtual Result<json::Value, ToolError> search(const Kesta& kesta, const SearchArgs& args) = 0;
    virtual Result<json::Value, ToolError> get_item(const Kesta& kesta, std::int64_t id) = 0;
    virtual Result<Picture, ToolError> view_image(const Kesta& kesta, std::int64_t id,
                                                  std::optional<std::uint32_t> max_side) = 0;
    virtual Result<json::Value, ToolError> edit(const Kesta& kesta, ai::EditRequest request) = 0;
};

// The bodies of this build.
std::shared_ptr<ToolBodies> built_tool_bodies();

} // namespace kesta::mcp
