#pragma once
// The Google Drive account commands: drive_status, drive_sign_in, drive_cancel_sign_in,
// drive_sign_out, drive_folder_name and drive_reveal_config_dir; the upload commands
// (drive/drive_upload.hpp) join the family through this registration.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;
namespace drive {
class DriveFeature;
}

// Registers the Drive family; the handlers hold `feature`, which outlives the router's calls.
Result<void, std::string> register_drive_commands(CommandRouter& router, drive::DriveFeature& feature);

} // namespace kesta::app
