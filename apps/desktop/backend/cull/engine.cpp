#include "cull/engine.hpp"

#include "kesta/base/log.hpp"
#include "kesta/platform/paths.hpp"

#include <system_error>

namespace kesta::app {

namespace fs = std::filesystem;

std::string CullEngine::models_id() const {
    if (const auto* models = std::get_if<std::unique_ptr<cull::ml::ModelSet>>(&engine))
        return *models ? (*models)->models_id() : std::string("none");
    return std::get<cull::helper::Client>(engine).models();
}

std::string pack_err(const cull::pack::PackError& e) {
    if (e.kind != cull::pack::PackError::Kind::Cancelled)
        log::warn(kCullLog, "cull: pack: {}", e.display());
    return std::string(e.code());
}

fs::path executable_dir() {
    auto self = platform::executable_path();
    return self ? self->parent_path() : fs::path();
}

Result<CullEngine, std::string> load_engine(const fs::path& pack, std::uint64_t threads,
                                            const fs::path& exe_dir) {
    auto status = cull::pack::status(pack);
    if (!status)
        return fail(pack_err(status.error()));
    if (!status->ready)
        return fail(std::string("cull-pack-missing"));
    if (!exe_dir.empty()) {
        const fs::path helper = exe_dir / kCullHelperProgram;
        std::error_code ec;
        if (fs::is_regular_file(helper, ec)) {
            auto client = cull::helper::Client::spawn(helper, pack, threads);
            if (!client)
                return fail(std::move(client).error());
            return CullEngine{std::move(*client)};
        }
    }
    // The application keeps the verification cache, so a run does not hash every model again.
    cull::ml::LoadOptions options;
    auto models = cull::ml::load_pack_models(pack, options);
    if (!models)
        return fail(std::move(models).error());
    return CullEngine{std::make_unique<cull::ml::ModelSet>(std::move(*models))};
}

std::string ui_err(std::string_view message) {
    std::string code = cull::helper::error_code(message);
    if (code != message)
        log::warn(kCullLog, "cull: {}", message);
    return code;
}

} // namespace kesta::app
