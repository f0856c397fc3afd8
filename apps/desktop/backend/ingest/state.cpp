#include "ingest/state.hpp"

#include "kesta/app/app.hpp"

namespace kesta::app::ingest {

void register_state(App& app, const std::filesystem::path& folder) {
    if (!folder.is_absolute())
        return;
    app.manage(std::make_shared<IngestState>(folder));
}

} // namespace kesta::app::ingest
