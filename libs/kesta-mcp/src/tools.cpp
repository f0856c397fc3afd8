#include "kesta/mcp/tools.hpp"

namespace kesta::mcp {

namespace {

ToolError unavailable() {
    return ToolError(ToolError::Failed, "not available in this build");
}

class BuiltBodies final : public ToolBodies {
public:
    Result<json::Value, ToolError> library_info(const Kesta&) override { return fail(unavailable()); }
    Result<json::Value, ToolError> list_folders(const Kesta&) override { return fail(unavailable()); }
    Result<json::Value, ToolError> list_tags(const Kesta&, std::optional<std::int64_t>) override {
        return fail(unavailable());
    }
    Result<json::Value, ToolError> search(const Kesta&, const SearchArgs&) override {
        return fail(unavailable());
    }
    Result<json::Value, ToolError> get_item(const Kesta&, std::int64_t) override {
        return fail(unavailable());
    }
    Result<Picture, ToolError> view_image(const Kesta&, std::int64_t, std::optional<std::uint32_t>) override {
        return fail(unavailable());
    }
    Result<json::Value, ToolError> edit(const Kesta&, ai::EditRequest) override {
        return fail(unavailable());
    }
};

} // namespace

std::shared_ptr<ToolBodies> built_tool_bodies() {
    return std::make_shared<BuiltBodies>();
}

} // namespace kesta::mcp
