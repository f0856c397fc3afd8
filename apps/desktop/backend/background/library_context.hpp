#pragma once
// What the library's own command families are handed instead of the App, as a feature is handed
// its FeatureContext: the library open now with the road's events about it, the desktop and its
// windows, the shell's controls, the application lock, the item windows, what an edit hands on,
// and the library's background work. A family takes the parts it uses and its entries bind the
// context, so no handler looks anything up. The composition builds one (web-host/families.cpp);
// a test builds one over its own App and replaces what it fakes.
#include "desktop/edit_after.hpp"
#include "road/capture_shortcut.hpp"
#include "road/event_bus.hpp"
#include "road/feature.hpp"
#include "road/shell_controls.hpp"
#include "road/transparency.hpp"

#include "kesta/app/main_loop.hpp"
#include "kesta/app/shell_services.hpp"
#include "kesta/app/threads.hpp"
#include "kesta/app/windows.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/develop.hpp"
#include "kesta/core/records.hpp"
#include "kesta/core/transfer.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kesta::app {

class App;
class AppLock;
class ItemWindows;
class LibCtx;
struct ExportHooks;
struct ExportRequest;
struct MenuLanguage;

// The background work the families start: each on the App's threads, through its background
// hooks, as the library's own start does.
struct LibraryWork {
    // The watcher and the scan of a folder the library holds now.
    std::function<void(const std::shared_ptr<LibCtx>&, const core::Folder&)> watch;
    std::function<void(const std::shared_ptr<LibCtx>&, std::int64_t folder_id)> scan;
    // The start of a library just switched to.
    std::function<void(std::shared_ptr<LibCtx>)> start_library;
    // A thread of the App's (a merge); the system's text when it cannot start.
    std::function<Result<void, std::string>(std::string name, StopBody body)> spawn;
    // An export run on its own thread, and the hooks it and the sheets use.
    std::function<Result<void, std::string>(ExportRequest)> start_export;
    std::function<std::shared_ptr<const ExportHooks>()> export_hooks;
};

// The parts tests replace; each empty member keeps the product's.
struct LibrarySeams {
    // copy_into_library's and transfer_items' throttle clock (steady_ms) and a move's trash
    // (trash_one).
    MonoClock copy_clock;
    core::TrashOp copy_trash;
    // The write call export_develop_settings hands to the preset writer (the system's).
    core::develop::WriteCall develop_write = nullptr;
    // Where open_with looks for an editing application (find_studio_app).
    std::function<std::optional<std::filesystem::path>(std::string_view key)> find_studio_app;
    // How a folder lock's wrong-password delay is spent (a sleep that resumes after a signal).
    std::function<void(std::chrono::milliseconds)> lock_sleep;
};

struct LibraryContext {
    LibraryContext() = default;
    // The App's parts as registered by now: its state, lock, bus, services, window host, shell
    // controls, item windows, menu language, transparency and capture settings, sidecar writers
    // and threads, and its background work. No Dorsk stars: the composition hands the Dorsk
    // feature's.
    explicit LibraryContext(App& app);

    // The application state (null without a library) and the road's events about its library.
    CurrentLibrary library;
    // The desktop: dialogs, clipboard, windows' operations, notifications. Never null.
    std::shared_ptr<ShellServices> desktop;
    // The main loop, for work that must run there.
    std::shared_ptr<MainLoop> loop;
    // The shell's window host and controls, which a shell may register after the families.
    WindowHostHandle windows;
    std::function<std::shared_ptr<ShellControls>()> controls;
    // The application lock, as setup loads it (a test's App may register it later); null without a
    // lock file.
    std::function<std::shared_ptr<AppLock>()> lock_of;
    std::shared_ptr<AppLock> lock() const { return lock_of ? lock_of() : nullptr; }
    std::shared_ptr<ItemWindows> item_windows;
    std::shared_ptr<MenuLanguage> menu_language;
    std::shared_ptr<TransparencyCache> transparency;
    // Screen capture's cached "shortcut on" and the desktop's global shortcut service, which the
    // library's start registers.
    std::shared_ptr<CaptureSetting> capture_setting;
    std::function<std::shared_ptr<CaptureHotkey>()> capture_hotkey;
    EditAfterEffects after;
    LibraryWork work;
    LibrarySeams seams;
};

// How the families hold it: one context for all of them, which their entries keep alive.
using LibraryContextPtr = std::shared_ptr<const LibraryContext>;

} // namespace kesta::app
