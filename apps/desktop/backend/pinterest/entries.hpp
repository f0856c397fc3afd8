#pragma once
// The pictures of the library the Pinterest window lists: looked up from the chosen items, added
// to the state's list (a picture already listed moves to the end with a new key; at most 20
// kept), and their thumbnails for the side panel.
#include "pinterest/state.hpp"

#include "kesta/base/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kesta::core {
class Library;
}

namespace kesta::app {
class AppState;
}

namespace kesta::app::pinterest {

inline constexpr std::size_t kMaxEntries = 20;

// Entries without keys, in id order: unknown and locked items and files that are missing or no
// regular file are skipped; a database failure is the answer.
Result<std::vector<PinterestEntry>, std::string> lookup(core::Library& lib,
                                                        std::span<const std::int64_t> ids);

// Under the list's mutex, in one piece.
void add_entries(Pinterest& state, std::vector<PinterestEntry> pictures);

// Takes off the list the entries whose item a closed lock hides; true when one went. A failed
// look-up keeps the entry.
bool drop_locked(Pinterest& state, core::Library& lib);

// The JPEG thumbnail of at most 1024 pixels (the cache's mode 1); none without the application
// state or on any failure.
std::optional<std::vector<std::uint8_t>> thumb_of(const AppState* state, const PinterestEntry& entry);

} // namespace kesta::app::pinterest
