#include "iptc/iptc_tags.hpp"

#include "kesta/base/atomic_file.hpp"
#include "kesta/core/library/iptc.hpp"
#include "road/router.hpp"

#include <algorithm>
#include <exception>
#include <fstream>
#include <iterator>

namespace kesta::app::iptc_tags {

std::optional<Cfg> OptionCache::get() const {
    std::lock_guard lk(mu_);
    return cfg_;
}

Cfg OptionCache::get_or_load(const std::function<Cfg()>& load) {
    std::lock_guard lk(mu_);
    if (!cfg_)
        cfg_ = load();
    return *cfg_;
}

void OptionCache::set(Cfg cfg) {
    std::lock_guard lk(mu_);
    cfg_ = cfg;
}

Cfg read_config(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        return {};
    return json::from_json<Cfg>(text).value_or(Cfg{});
}

Cfg load_config(OptionCache& cache, const AppState* state) {
    return cache.get_or_load([state] { return state ? read_config(state->data_dir / kFileName) : Cfg{}; });
}

Result<bool, std::string> set_option(OptionCache& cache, const AppState* state, bool on,
                                     std::int64_t now_ms) {
    const Cfg current = load_config(cache, state);
    const Cfg next{on, on && !current.on ? std::max<std::int64_t>(now_ms, 0) : current.since_ms};
    if (!state)
        return fail(std::string(app_not_ready_text));
    auto text = json::to_json(next);
    if (!text)
        return fail(text.error().text());
    // Through a temporary sibling: a torn file would read back as "off" without a word.
    if (auto w = write_file_atomic(state->data_dir / kFileName, *text); !w)
        return fail(w.error().message());
    cache.set(next);
    return on;
}

bool run_pass(const LoopDeps& deps, std::stop_token stop) {
    const Cfg cfg = deps.option();
    if (!cfg.on || deps.locked())
        return false;
    // Kept for the whole pass, whatever the user switches to meanwhile.
    const auto ctx = deps.current();
    if (!ctx)
        return false;
    auto todo = ctx->lib->iptc().iptc_todo(cfg.since_ms, kBatch);
    if (!todo)
        return false;
    bool changed = false;
    for (const auto& entry : *todo) {
        if (stop.stop_requested())
            break;
        try {
            auto kept = deps.apply(*ctx->lib, entry);
            // An error leaves the item waiting for a later pass.
            changed = changed || (kept && !kept->empty());
        } catch (...) {
            // A reader that fails this way would fail again: the file is not tried again.
            try {
                (void)ctx->lib->iptc().iptc_mark_done(entry.id);
            } catch (...) {
            }
        }
    }
    if (changed)
        deps.library_changed();
    return changed;
}

void run_loop(std::stop_token stop, const LoopDeps& deps) {
    while (deps.sleep(stop, kPeriod) && !stop.stop_requested())
        run_pass(deps, stop);
}

} // namespace kesta::app::iptc_tags
