/*
 * Reads, caches and stores one boolean setting. Loading goes to the file once and then answers
 * from the cache; storing writes the file first and updates the cache only after that, so a failed
 * write leaves the cached value standing.
 */
#include "road/transparency.hpp"

#include "road/router.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/atomic_file.hpp"
#include "kesta/base/json.hpp"
#include "library/state.hpp"

#include <fstream>
#include <sstream>

namespace kesta::app {

std::shared_ptr<TransparencyCache> transparency_cache(App& app) {
    app.manage(std::make_shared<TransparencyCache>()); // the first caller's cache stays
    return app.state<TransparencyCache>();
}

std::optional<bool> parse_transparency(std::string_view text) {
    auto cfg = json::from_json<TransparencyFile>(text);
    if (!cfg)
        return std::nullopt;
    return cfg->on;
}

std::string transparency_text(bool on) {
    auto text = json::to_json(TransparencyFile{on});
    // The literals keep the result valid JSON even if the serializer fails.
    return text ? *text : std::string(on ? R"({"on":true})" : R"({"on":false})");
}

bool load_transparency(App& app) {
    return load_transparency(*transparency_cache(app), app.state<AppState>().get());
}

bool load_transparency(TransparencyCache& cache, const AppState* state) {
    // Held across the file read, so two first callers cannot both read it.
    std::lock_guard lock(cache.mu);
    // Tests whether a value is cached, not the value: a cached false is returned here too.
    if (cache.on)
        return *cache.on;
    bool on = false;
    if (state) {
        std::ifstream in(state->data_dir / kTransparencyFile, std::ios::binary);
        if (in) {
            std::stringstream ss;
            ss << in.rdbuf();
            // Text that does not parse counts as false.
            if (in.good() || in.eof())
                on = parse_transparency(ss.str()).value_or(false);
        }
    }
    cache.on = on;
    return on;
}

Result<void, std::string> store_transparency(TransparencyCache& cache, const AppState* state, bool on) {
    if (!state)
        return fail(std::string(app_not_ready_text));
    // Replaced whole: a torn write must never leave a half file behind.
    if (auto w = write_file_atomic(state->data_dir / kTransparencyFile, transparency_text(on)); !w)
        return fail(w.error().message());
    {
        std::lock_guard lock(cache.mu);
        cache.on = on;
    }
    apply_vibrancy(on);
    return {};
}

void apply_vibrancy(bool) {}

} // namespace kesta::app
