#pragma once
// The desktop's own services over GIO: opening a file or folder with its default application,
// the freedesktop trash and the user's special folders.
#include "kesta/base/result.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kesta::platform {

// Opens the file or folder with the desktop's default application; GLib reaps the child.
// The error is GIO's message.
Result<void, std::string> open_default(const std::filesystem::path& path);

// Whether a session bus is there to talk to (its address is set, or the user's runtime folder
// holds one), so that nothing tries to start one.
bool session_bus_available();

// Opens a URI with the default handler of its scheme; GIO's message when there is none.
Result<void, std::string> open_uri(std::string_view uri);

// Shows the file in the file manager (freedesktop ShowItems over the session bus, when there is
// one), else opens the folder that holds it.
Result<void, std::string> reveal(const std::filesystem::path& path);

// Moves the file or folder to the user's trash; the error is GIO's message.
Result<void, std::string> trash(const std::filesystem::path& path);

// The XDG Pictures folder, when the desktop names one.
std::optional<std::filesystem::path> pictures_dir();
// The user's home folder, when there is one.
std::optional<std::filesystem::path> home_dir();
// The XDG Downloads and Desktop folders in canonical form, else $HOME/Downloads and $HOME/Desktop;
// user-dirs.dirs is read again on every call, so an edit by the user counts at once.
std::optional<std::filesystem::path> downloads_dir();
std::optional<std::filesystem::path> desktop_dir();

} // namespace kesta::platform
