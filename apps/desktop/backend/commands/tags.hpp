#pragma once
// The tag commands: listing, item tag edits, renames, merges and deletes across the library, and
// the tag information, stars and tag groups of the All Tags page.
#include "background/library_context.hpp"

#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

// Registers list_tags, add_tags, remove_tags, rename_tag, delete_tag, merge_tags,
// rename_tags_bulk, list_tag_infos, set_tag_starred, list_tag_groups, create_tag_group,
// rename_tag_group, set_tag_group_color, delete_tag_group, add_tags_to_group and
// remove_tags_from_group.
Result<void, std::string> register_tag_commands(CommandRouter& router, LibraryContextPtr c);

} // namespace kesta::app
