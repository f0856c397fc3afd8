/*
 * Puts the tool functions and Kesta::edit behind the ToolBodies interface, so a caller can work
 * with one object. The adapter holds no state and passes values and errors through unchanged.
 */
#include "kesta/mcp/tools.hpp"

#include "kesta/mcp/read_tools.hpp"

namespace kesta::mcp {

namespace {

class BuiltBodies final : public ToolBodies {
public:
    // The mcp:: prefix matters: inside the class the bare name finds this member first, and the
    // call would recurse without end.
    Result<json::Value, ToolError> library_info(const Kesta& k) override { return mcp::library_info(k); }
    Result<json::Value, ToolError> list_folders(const Kesta& k) override { return mcp::list_folders(k); }
    Result<json::Value, ToolError> list_tags(const Kesta& k, std::optional<std::int64_t> limit) override {
        return mcp::list_tags(k, limit);
    }
    Result<json::Value, ToolError> search(const Kesta& k, const SearchArgs& args) override {
        // Uses the overload without a time, so the clock is read at each search.
        return mcp::search(k, args);
    }
    Result<json::Value, ToolError> get_item(const Kesta& k, std::int64_t id) override {
        return mcp::get_item(k, id);
    }
    Result<Picture, ToolError> view_image(const Kesta& k, std::int64_t id,
                                          std::optional<std::uint32_t> side) override {
        return mcp::view_image(k, id, side);
    }
    Result<json::Value, ToolError> edit(const Kesta& k, ai::EditRequest request) override {
        return k.edit(request);
    }
};

} // namespace

std::shared_ptr<ToolBodies> built_tool_bodies() {
    return std::make_shared<BuiltBodies>();
}

} // namespace kesta::mcp
