#pragma once
// Launch at login through the freedesktop autostart folder: the entry
// $XDG_CONFIG_HOME/autostart/com.zelvik.kesta.desktop (default ~/.config/autostart) starts the
// program when the user's session begins.
#include "kesta/base/result.hpp"

#include <filesystem>
#include <string>

namespace kesta::platform {

// Where the entry lives; an error when there is no home folder to resolve it in.
Result<std::filesystem::path, std::string> autostart_file();

// The entry's text for the program, with the path quoted as the desktop entry rules ask.
std::string autostart_entry(const std::filesystem::path& program);

// True when the entry exists and is not hidden or switched off.
Result<bool, std::string> autostart_enabled();

// Writes the entry (atomically) or removes it; removing a missing entry succeeds.
Result<void, std::string> set_autostart(bool on, const std::filesystem::path& program);

} // namespace kesta::platform
