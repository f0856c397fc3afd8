#pragma once
// The main window's translucent background: one boolean in `transparency.json` of the data
// folder, cached after its first read. Window effects do not exist on this platform, so applying
// the setting changes nothing visible; the choice is still kept and answered.
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"

#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kesta::app {

class App;
class AppState;

inline constexpr std::string_view kTransparencyFile = "transparency.json";

// The file's record: {"on": bool}, or [bool].
struct TransparencyFile {
    bool on = false;
};

// The cache of the setting, managed by the App: empty until the file was read or written once.
struct TransparencyCache {
    std::mutex mu;
    std::optional<bool> on;
};

// The lenient reading of the file: an object with `on` (other members ignored) or an array that
// holds just the boolean. Nothing for anything else, a duplicate `on` included.
std::optional<bool> parse_transparency(std::string_view text);
// {"on":true}
std::string transparency_text(bool on);

// The App's cache, made on first use (two first uses at once share the winner's).
std::shared_ptr<TransparencyCache> transparency_cache(App& app);

// The cached setting, read from the data folder of `state` on first use; false without AppState
// or a good file (and then cached as false).
bool load_transparency(TransparencyCache& cache, const AppState* state);
bool load_transparency(App& app);

// Writes the file whole (atomically), then caches and applies the value. Fails "app not ready"
// before AppState exists, or with the write error's text; then nothing changes.
Result<void, std::string> store_transparency(TransparencyCache& cache, const AppState* state, bool on);

// Applies or removes the window effect on "main"; without window effects here it does nothing.
void apply_vibrancy(bool on);

} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::TransparencyFile> {
    static constexpr std::string_view name = "Cfg";
    static constexpr auto fields = StaticList{req("on", &kesta::app::TransparencyFile::on)};
    static constexpr bool seq_form = true;
};
