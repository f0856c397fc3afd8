#pragma once
// Handing library items to the rest of the desktop and reading them afresh: the files that stand
// for a request's items, the order of the applications that open a file, the desktop calls behind
// them (replaceable by tests) and the re-analysis of items.
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/items.hpp"
#include "kesta/decode/cache.hpp"
#include "kesta/decode/meta.hpp"
#include "kesta/platform/keyboard.hpp"
#include "kesta/platform/open_with.hpp"
#include "library/state.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kesta::app::item_actions {

inline constexpr std::size_t kMaxPaths = 200;
inline constexpr std::size_t kMaxReanalyze = 5000;

// The files of the first 200 ids whose extension is a media extension, in the order of the ids;
// ids whose file cannot be had are left out.
std::vector<std::filesystem::path> media_paths(const AppState& state, std::span<const std::int64_t> ids);

// Later duplicates of a path dropped; then, stably, the default first and by the names' full
// lower case, byte by byte.
std::vector<platform::OpenWithApp> order_apps(std::vector<platform::OpenWithApp> apps);

// The drop mode the held keys ask for: Shift "move" (with or without Ctrl), else Ctrl "copy".
std::optional<std::string> drop_mode(const std::optional<platform::Modifiers>& held);

// The desktop as these commands use it: the system's, or a test's.
struct Desktop {
    std::function<std::vector<platform::OpenWithApp>(const std::filesystem::path&)> apps_for;
    // Starts the application of that desktop entry file with the files.
    std::function<Result<void, std::string>(const std::filesystem::path& app,
                                            std::span<const std::filesystem::path> files)>
        launch;
    std::function<Result<void, std::string>(std::span<const std::filesystem::path>)> share;
    std::function<std::optional<platform::Modifiers>()> modifiers;
};
std::shared_ptr<Desktop> system_desktop();

// The readers of a re-analysis: the decoders, or a test's.
struct Readers {
    std::function<Result<core::MediaInfo, std::string>(const std::filesystem::path&)> media;
    std::function<Result<decode::Meta, decode::DecodeError>(const std::filesystem::path&)> meta;
};
std::shared_ptr<Readers> decoders();

// Reads the items' files again, in order, and answers how many files were found and analysed.
// Items in a closed lock and unknown items are not touched; every other item loses its cached
// pictures and its palette first. Never fails; a reader that throws has failed.
std::int64_t reanalyze(const LibCtx& ctx, std::span<const std::int64_t> ids, decode::ThumbCache* thumbs,
                       decode::ThumbCache* large, const Readers& read);

} // namespace kesta::app::item_actions

template <>
struct kesta::json::Record<kesta::platform::OpenWithApp> {
    using T = kesta::platform::OpenWithApp;
    static constexpr std::string_view name = "OpenWithApp";
    static constexpr auto fields =
        StaticList{req("name", &T::name), req("path", &T::path), req("isDefault", &T::is_default)};
};
