#pragma once
// Source folders: where the store learns about the volume under a folder.
#include "kesta/base/path_text.hpp"
#include "kesta/core/volume.hpp"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace kesta::core {

// The two questions the store asks about volumes. Replaceable per library, so tests can stand in
// for network shares, cards and unplugged disks. Both may block on a hung network mount.
struct VolumeProbe {
    // The volume facts of a path; nothing when the file system cannot be examined.
    std::function<std::optional<VolumeInfo>(const std::filesystem::path&)> info;
    // Whether the folder can be listed now and, with a key, still lies on that volume.
    std::function<bool(const std::filesystem::path&, std::optional<std::string_view>)> online;

    // volume_info and folder_online of this system.
    static std::shared_ptr<const VolumeProbe> system();
};

// Whether a path equals a folder or lies below it, component by component (/Photos2 is not
// inside /Photos).
using kesta::path_within;

} // namespace kesta::core
