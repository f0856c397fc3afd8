#include "kesta/cull/settings.hpp"

#include <fmt/format.h>

namespace kesta::cull {

std::string folder_scope(std::int64_t folder_id) {
    return fmt::format("folder:{}", folder_id);
}

std::string to_settings_json(const CullSettings& settings) {
    // Holds no path, so the write cannot fail.
    return json::to_json(settings).value();
}

CullSettings settings_from_text(std::string_view text) {
    auto read = json::from_json<CullSettings>(text);
    return read ? std::move(*read) : CullSettings{};
}

} // namespace kesta::cull
