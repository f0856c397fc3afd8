#include "ingest/state.hpp"

#include "kesta/app/app.hpp"

namespace kesta::app::ingest {

std::filesystem::path path_key(const std::filesystem::path& path) {
    std::filesystem::path out;
    bool first = true;
    for (const auto& part : path) {
        if (part.empty() || (part == "." && !first))
            continue;
        out /= part;
        first = false;
    }
    return out;
}

std::shared_ptr<platform::CardVolumes> system_card_volumes() {
    return std::shared_ptr<platform::CardVolumes>(&platform::CardVolumes::system(),
                                                  [](platform::CardVolumes*) {});
}

void register_state(App& app, const std::filesystem::path& folder) {
    if (!folder.is_absolute())
        return;
    app.manage(std::make_shared<IngestState>(folder));
}

} // namespace kesta::app::ingest
