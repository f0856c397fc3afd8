#pragma once
// The library's own trash: moving items into it and out again, and purging trashed items for good.
// None of them touches a file on disk.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"
#include "library/state.hpp"

#include <filesystem>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace kesta::app {

class CommandRouter;

// Drops every cached thumbnail and preview of the files, the thumbnail cache first and the
// large-preview cache second, each listed once per call. Answers the failures as (file, display
// text), in that order; a cache the state lacks is skipped.
std::vector<std::pair<std::filesystem::path, std::string>>
drop_cached_pictures(const AppState& state, std::span<const std::filesystem::path> files);

// Registers trash_items, restore_items and purge_items.
Result<void, std::string> register_trash_commands(CommandRouter& router, LibraryContextPtr c);

} // namespace kesta::app
