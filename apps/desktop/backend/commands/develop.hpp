#pragma once
// The develop-settings commands: a picture's settings summarised for the inspector, exported as a
// preset for the editor that wrote them, and the exported preset shown in the file manager.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"
#include "kesta/core/develop.hpp"

#include <cstddef>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace kesta::app {

class CommandRouter;

// The presets this process wrote, oldest first: the only paths reveal_develop_export shows. Kept
// in memory for the life of the registration; never saved.
class DevelopExports {
public:
    static constexpr std::size_t kMax = 200;

    // Appends the path, dropping the oldest beyond kMax.
    void remember(std::filesystem::path path);
    // Whether a remembered path equals `path` component by component.
    bool contains(std::string_view path) const;

private:
    mutable std::mutex mu_;
    std::deque<std::filesystem::path> paths_;
};

// Registers read_develop_settings, export_develop_settings and reveal_develop_export, sharing one
// list of recent exports.
Result<void, std::string> register_develop_commands(CommandRouter& router, LibraryContextPtr c);

// "{stem}.costyle" or "{stem}.xmp": the preset name trimmed, else the source's stem, else
// "Preset". Never fails; the name is not cleaned here (core::develop::write_new does that).
std::string develop_file_name(std::string_view preset_name, const std::filesystem::path& source,
                              bool capture_one);

} // namespace kesta::app
