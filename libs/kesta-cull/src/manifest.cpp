/*
 * Parses the embedded models manifest once and looks entries up in it by id. The text goes through
 * parse, read_embedded puts the name of the source in front of an error, and manifest() keeps the
 * outcome for model_entry. model_entry_in takes the parsed manifest as an argument, so the same
 * lookup works on another one.
 */
#include "kesta/cull/manifest.hpp"

#include <fmt/format.h>

#include <mutex>

namespace kesta::cull::ml::manifest {

Result<Manifest, std::string> parse(std::string_view text) {
    auto parsed = json::from_json<Manifest>(text);
    if (!parsed)
        return fail(std::move(parsed.error().message));
    return std::move(*parsed);
}

Kept read_embedded(std::string_view text) {
    auto parsed = parse(text);
    if (!parsed)
        return fail("invalid embedded models-manifest.json: " + parsed.error());
    return parsed;
}

const Kept& manifest() {
    // Kept for the life of the process, failure included: every user gets the same answer.
    static std::once_flag once;
    static std::optional<Kept> kept;
    std::call_once(once, [] { kept.emplace(read_embedded(manifest_text())); });
    return *kept;
}

Result<ModelEntry, MlError> model_entry(std::string_view id) {
    return model_entry_in(manifest(), id);
}

Result<ModelEntry, MlError> model_entry_in(const Kept& m, std::string_view id) {
    if (!m)
        return fail(MlError::runtime(m.error()));
    // Linear scan; where an id is repeated the first entry wins.
    for (const auto& entry : m->models)
        if (entry.id == id)
            return entry;
    return fail(MlError::runtime(fmt::format("model '{}' not in models-manifest.json", id)));
}

} // namespace kesta::cull::ml::manifest
