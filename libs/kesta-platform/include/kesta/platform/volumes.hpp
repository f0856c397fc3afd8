#pragma once
// Which volume holds a path, and whether it can be reached.
//
// Every call here may block for as long as the file system takes: a hung NFS or CIFS mount blocks
// the caller. Callers that must stay responsive (the volume monitor) run these on a thread with a
// time limit.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include <kesta/base/result.hpp>

namespace kesta::platform {

struct VolumeInfo {
    std::string key;  // byte-compared identity: "uuid:…", "dev:…" or a share address "//host/share"
    std::string kind; // "local" | "removable" | "network"
    std::string name; // text shown for the volume
    bool operator==(const VolumeInfo&) const = default;
};

// One line of /proc/self/mountinfo, octal escapes decoded.
struct MountEntry {
    unsigned major = 0;
    unsigned minor = 0;
    std::string root;        // path inside the file system that is mounted here
    std::string mount_point; // where it is mounted, relative to the process root
    std::string fstype;      // with its subtype, e.g. "fuse.sshfs"
    std::string source;      // mounted-from name
};

// Lines that do not have the kernel's layout are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

// The identity of a block device as the file-system probe reports it.
struct DeviceIds {
    std::string uuid;  // file-system UUID, or the serial of FAT/exFAT ("1A2B-3C4D"); empty when none
    std::string label; // empty when none
};

// Looks up the device behind a mount; `major`/`minor` are those of the mount, `source` its
// mounted-from name. Answers nothing when the device is unknown or not a block device.
using DeviceProbe =
    std::function<std::optional<DeviceIds>(std::string_view source, unsigned major, unsigned minor)>;

// The libblkid probe: the device is found by its number, read directly when we may, else through
// blkid's cache and the udev links that blkid's own probing maintains.
std::optional<DeviceIds> blkid_probe_device(std::string_view source, unsigned major, unsigned minor);
// Reads the file-system superblock of a device (or image file) with libblkid; nothing when it
// cannot be opened or holds no known file system.
std::optional<DeviceIds> blkid_read_device(const std::filesystem::path& device);
// The device's UUID and label from the links udev keeps (by blkid's own probing) under
// `disk_dir`/by-uuid and `disk_dir`/by-label, readable without access to the device itself.
std::optional<DeviceIds> udev_device_ids(const std::filesystem::path& disk_dir,
                                         const std::filesystem::path& device);

// Everything volume_info reads from the system, replaceable in tests.
struct VolumeSystem {
    // Text of /proc/self/mountinfo; nothing when it cannot be read.
    std::function<std::optional<std::string>()> read_mountinfo;
    DeviceProbe probe;
    std::function<std::string()> host_name;

    static VolumeSystem linux_system();
    // One shared instance of linux_system(), what the one-argument calls use.
    static const VolumeSystem& linux_default();
};

// The volume facts of a mount entry, without touching the system beyond `probe` and `host_name`.
VolumeInfo describe_mount(const MountEntry& mount, const VolumeSystem& sys);

// The key of a network share from its mounted-from name: scheme kept unless empty, "smb" or
// "cifs"; the user part dropped; host and share lower-cased; trailing "/" removed.
std::string network_key(std::string_view source);
// The last non-empty "/"-separated piece of a key, or the whole key.
std::string network_name(std::string_view key);
bool is_network_fstype(std::string_view fstype);

// The mount entry that holds `canonical` (an absolute, resolved path): the longest mount point
// that is a component prefix of it, the later entry on ties (it shadows the earlier one).
const MountEntry* find_mount(const std::vector<MountEntry>& mounts, std::string_view canonical);

// The volume that holds `path`; nothing when the path holds a NUL byte, statfs fails for it or the
// mount table cannot be read.
std::optional<VolumeInfo> volume_info(const std::filesystem::path& path);
std::optional<VolumeInfo> volume_info(const std::filesystem::path& path, const VolumeSystem& sys);

// Bytes available to an unprivileged user (f_bavail × f_frsize); nothing on failure.
std::optional<std::uint64_t> free_space(const std::filesystem::path& path);

// True when `path` is a directory that can be opened for listing now and, with an expected key,
// lies on the volume with exactly that key.
bool folder_online(const std::filesystem::path& path,
                   std::optional<std::string_view> expected_key = std::nullopt);
bool folder_online(const std::filesystem::path& path, std::optional<std::string_view> expected_key,
                   const VolumeSystem& sys);

// The absolute path with every link, "." and ".." resolved (realpath); the system's error, or
// invalid_argument for a path with a NUL byte.
Result<std::filesystem::path, std::error_code> canonical_path(const std::filesystem::path& path);

} // namespace kesta::platform
