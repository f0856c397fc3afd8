/*
 * Chooses the engine for one culling run and turns pack and run failures into refusals.
 * load_engine reads the pack's status first, then starts the helper process if its file is found,
 * and otherwise loads the models in this process. Its errors travel as plain text that carries a
 * code word, and run_failure later recovers the code from that text. Pack commands skip that
 * detour: pack_failure maps the error's kind directly.
 */
#include "cull/engine.hpp"

#include "cull/codes.hpp"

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

namespace {

// The switch has no default, so a compiler that warns about unhandled enumerators can point out a
// new kind. Other leaves the switch and shares the final return.
Code pack_refusal(cull::pack::PackError::Kind kind) {
    using Kind = cull::pack::PackError::Kind;
    switch (kind) {
    case Kind::Cancelled:
        return RefusalCode::cancelled;
    case Kind::Unsupported:
    case Kind::Incomplete:
        return cull_codes::unsupported;
    case Kind::Download:
        return cull_codes::pack_offline;
    case Kind::Damaged:
        return cull_codes::pack_damaged;
    case Kind::Other:
        break;
    }
    return cull_codes::pack_failed;
}

Code run_refusal(cull::helper::ErrorCode code) {
    using Err = cull::helper::ErrorCode;
    switch (code) {
    case Err::Cancelled:
        return RefusalCode::cancelled;
    case Err::PackMissing:
        return cull_codes::pack_missing;
    case Err::PackDamaged:
        return cull_codes::pack_damaged;
    case Err::PackOffline:
        return cull_codes::pack_offline;
    case Err::PackFailed:
        return cull_codes::pack_failed;
    case Err::Unsupported:
        return cull_codes::unsupported;
    case Err::HelperFailed:
        return cull_codes::helper_failed;
    case Err::Failed:
        break;
    }
    return cull_codes::failed;
}

} // namespace

Failure pack_failure(const cull::pack::PackError& e) {
    if (e.kind != cull::pack::PackError::Kind::Cancelled)
        log::warn(kCullLog, "cull: pack: {}", e.display());
    // The code comes from the kind and the text from e.code(), so a new kind has to be given a
    // matching pair.
    return Failure(pack_refusal(e.kind), std::string(e.code()));
}

// An empty result makes load_engine skip the helper lookup and load the models in process.
fs::path executable_dir() {
    auto self = platform::executable_path();
    return self ? self->parent_path() : fs::path();
}

Result<CullEngine, std::string> load_engine(const fs::path& pack, std::uint64_t threads,
                                            const fs::path& exe_dir) {
    auto status = cull::pack::status(pack);
    // Only the text is passed on; the code beside it is dropped here and derived again by
    // run_failure.
    if (!status)
        return fail(pack_failure(status.error()).message);
    // No pack for this computer or this build: nothing to download that would help.
    if (!status->supported)
        return fail(std::string("cull-unsupported"));
    if (!status->ready)
        return fail(std::string("cull-pack-missing"));
    if (!exe_dir.empty()) {
        const fs::path helper = exe_dir / kCullHelperProgram;
        std::error_code ec;
        // With the error_code overload, a path that cannot be examined counts as no helper instead
        // of throwing.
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

Failure run_failure(std::string_view message) {
    const cull::helper::ErrorCode code = cull::helper::error_code(message);
    const std::string_view word = cull::helper::code_word(code);
    // A bare "cull-pack-missing" from load_engine equals its word and is not logged; a word
    // followed by details is logged whole, and the page gets the word alone.
    if (word != message)
        log::warn(kCullLog, "cull: {}", message);
    return Failure(run_refusal(code), std::string(word));
}

} // namespace kesta::app
