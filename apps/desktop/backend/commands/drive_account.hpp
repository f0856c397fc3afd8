#pragma once
// The Google Drive account commands: drive_status, drive_sign_in, drive_cancel_sign_in,
// drive_sign_out, drive_folder_name and drive_reveal_config_dir; the upload commands
// (commands/drive_upload.hpp) join the family through this registration.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;

// Registers the Drive family.
Result<void, std::string> register_drive_commands(CommandRouter& router);

} // namespace kesta::app
