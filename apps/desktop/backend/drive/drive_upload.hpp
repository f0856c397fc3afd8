#pragma once
// The Drive upload commands: drive_summary, drive_upload, drive_cancel_upload and drive_history,
// registered with the Drive family.
#include "kesta/base/result.hpp"

#include <string>

namespace kesta::app {

class CommandRouter;
namespace drive {
class DriveFeature;
}

Result<void, std::string> register_drive_upload_commands(CommandRouter& router, drive::DriveFeature& feature);

} // namespace kesta::app
