#pragma once
// The commands that hand files, folders and links to the desktop: showing a library path or an
// item's file in the file manager, opening a web link, an item with its default application, or
// items with one of the studio's editing applications. Every launch goes through the shell
// services, which start programs over GIO; none of these commands waits for the program or sends
// an event, and every success answers null.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kesta::app {

class CommandRouter;

// Whether the file's extension (after the last full stop of its name, in any case; a name whose
// only full stop is its first character has none) is one the desktop is asked to open.
bool openable(const std::filesystem::path& path);

// Registers reveal_path, open_url, open_default, open_with and reveal_in_finder.
Result<void, std::string> register_open_commands(CommandRouter& router, LibraryContextPtr c);

// Where open_with looks for an editing application ("photoshop", "captureOne") unless a test's
// seam says: the editing applications live in /Applications on the other platform; none here.
std::optional<std::filesystem::path> find_studio_app(std::string_view key);

} // namespace kesta::app
