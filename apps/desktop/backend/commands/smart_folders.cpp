// Smart-folder commands. Each runs one library operation as the job and answers its result; the
// library checks names, rules and the tree. None takes `lib`, sends an event or writes an event
// row: the interface reloads its lists itself after a change.
#include "commands/smart_folders.hpp"

#include "road/binder.hpp"

#include "kesta/core/library/listing.hpp"
#include "kesta/core/library/vfolders.hpp"
#include "kesta/wire/command_records.hpp"
#include <cstdint>
#include <optional>
#include <string>

namespace kesta::app {

Result<void, std::string> register_smart_folder_commands(CommandRouter& router, LibraryContextPtr c) {
    // All six are rows of the binder.
    return cmd::declare_with_rows(router, Owner::Tags, cmd::RowGroup::SmartFolders, c->library, {});
}

} // namespace kesta::app
