#pragma once
// Client marks on library items: an album's picked tag, the tag test of the trim commands, the
// album's smart folders and the move of old heart marks to the picked-tag scheme.
#include "road/refusal.hpp"

#include "kesta/base/result.hpp"
#include "kesta/dorsk/dorsk.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace kesta::core {
class Library;
}

namespace kesta::app::dorsk {

// The album's picked tag, trimmed; dorsk_trim_no_tag when blank. Unreadable options are the
// defaults.
Result<std::string, Failure> picked_tag_of(const core::dorsk::DorskAlbum& album);

// Equal once both are in full Unicode lower case; nothing trimmed.
bool has_tag(std::span<const std::string> names, std::string_view name);

// Makes the album's group of smart folders, named in the interface's language (`english`).
// True when this call made it; a failure is logged and answers false.
bool smart_folders(core::Library& library, std::int64_t album_id, bool english);

// Moves old heart marks to the picked tags and rewrites the changed items' sidecars when the
// library writes them. True when an item changed; failures are logged.
bool migrate_hearts(core::Library& library);

} // namespace kesta::app::dorsk
