/*
 * Looks up an edit kind's name in its JSON table and packs a preview with its expiry as
 * milliseconds since the clock's epoch.
 */
#include "kesta/ai/edit_records.hpp"

namespace kesta::ai {

// A value without a row in the table gives an empty view.
std::string_view op_name(EditOp op) {
    for (const auto& v : json::Enum<EditOp>::variants)
        if (v.value == op)
            return v.name;
    return {};
}

Pending make_pending(std::uint64_t id, EditPreview preview, std::chrono::system_clock::time_point expires) {
    auto ms = std::chrono::time_point_cast<std::chrono::milliseconds>(expires).time_since_epoch().count();
    return {id, std::move(preview), static_cast<std::int64_t>(ms)};
}

} // namespace kesta::ai
