#pragma once
// The thirteen tools: their descriptors as tools/list publishes them and their handlers.
#include "run_tool.hpp"

#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"

#include <array>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::mcp {

inline constexpr std::array<std::string_view, 6> EDIT_TOOLS = {
    "add_tags", "remove_tags", "set_rating", "set_color_label", "add_to_folder", "remove_from_folder",
};

struct ToolAnnotations {
    std::string_view title;
    std::optional<bool> read_only;
    std::optional<bool> destructive;
    std::optional<bool> idempotent;
    std::optional<bool> open_world;
};

struct ToolDescriptor {
    std::string_view name;
    std::string_view description;
    ToolAnnotations annotations;
    // Made once and shared by every tool of the same record.
    std::shared_ptr<const json::Value> input_schema;

    // The MCP Tool object; a hint without a value is left out.
    json::Value to_value() const;
};

struct ToolEntry {
    ToolDescriptor descriptor;
    ToolHandler handler = nullptr;
};

class ToolCatalogue {
public:
    // A name already present is replaced.
    void add(ToolEntry entry);
    // A name that is not present is passed over.
    void remove(std::string_view name);
    const ToolEntry* find(std::string_view name) const;
    // The descriptors of the entries not disabled, by name in byte order.
    std::vector<ToolDescriptor> listing() const;
    std::size_t size() const { return entries_.size(); }

private:
    std::map<std::string, ToolEntry, std::less<>> entries_;
    std::set<std::string, std::less<>> disabled_; // never filled by this program
};

// All thirteen tools. The failure is the start-up stop of a record whose schema is no object.
Result<ToolCatalogue, std::string> build_tool_catalogue();

} // namespace kesta::mcp
