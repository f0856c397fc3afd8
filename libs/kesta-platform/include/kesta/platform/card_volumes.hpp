#pragma once
// The volumes camera cards arrive on: the mount table, the folders removable media are mounted
// under, the facts of the disk behind a mount (from sysfs and the file-system probe) and eject
// through udisks2. One interface, the Linux implementation and an in-memory fake for tests.
//
// Nothing here starts a process: the facts come from one mount-table read and a few sysfs files,
// eject is a few calls on the system bus.
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <kesta/base/result.hpp>
#include <kesta/platform/volumes.hpp>

namespace kesta::platform {

enum class SolidState : std::uint8_t { unknown, yes, no };

// Why an eject failed, set where the failure happened: no disk service to ask (no system bus, no
// udisks2), the device still in use, the user not allowed, or anything else; `text` is the
// system's own message.
enum class EjectKind : std::uint8_t { NoService, Busy, Denied, Failed };
struct EjectError {
    EjectKind kind = EjectKind::Failed;
    std::string text;
    friend bool operator==(const EjectError&, const EjectError&) = default;
};

// What the system tells about the disk that holds a path; every field keeps its default when the
// system does not say.
struct DiskFacts {
    std::string name;                // the volume name rule of describe_mount
    std::optional<std::string> uuid; // file-system UUID or FAT/exFAT serial, lower-cased
    std::string protocol;            // "Secure Digital", "USB", "PCI-Express" or "SATA"
    SolidState solid_state = SolidState::unknown;
    bool internal = false;
    bool removable = false;
    std::optional<std::uint64_t> total_size; // bytes
    std::optional<std::string> device;       // kernel name of the block device, "sdb1"
    // Negotiated speed of the nearest USB device above the disk, Mbit/s (1.5 counts as 1).
    std::optional<std::uint32_t> usb_link_mbps;
    friend bool operator==(const DiskFacts&, const DiskFacts&) = default;
};

class CardVolumes {
public:
    virtual ~CardVolumes() = default;

    // The mount table now; empty when it cannot be read.
    virtual std::vector<MountEntry> mounts() const = 0;
    // The folders whose direct children are the mounts of removable media.
    virtual std::vector<std::filesystem::path> media_roots() const = 0;
    // The mount point of the file system that holds `path` (invalid UTF-8 replaced); nothing for a
    // path with a NUL byte or one that does not resolve.
    virtual std::optional<std::string> mount_point(const std::filesystem::path& path) const = 0;
    // The facts of the disk that holds `path`; defaults for whatever cannot be learnt.
    virtual DiskFacts facts(const std::filesystem::path& path) const = 0;
    // Unmounts the file system mounted at `mount_point` and powers its drive off (or ejects it);
    // why not on failure. The caller has checked that it is a card's mount point.
    virtual Result<void, EjectError> eject(const std::filesystem::path& mount_point) = 0;

    // The Linux implementation on the real system, shared.
    static CardVolumes& system();
};

// The few udisks2 calls eject makes, so tests can record them. Every failure is the D-Bus
// error's message, with its kind.
class UDisksCaller {
public:
    virtual ~UDisksCaller() = default;
    // Object paths of every block device (Manager.GetBlockDevices).
    virtual Result<std::vector<std::string>, EjectError> block_devices() = 0;
    // The Block interface's DeviceNumber of a block object.
    virtual Result<std::uint64_t, EjectError> device_number(const std::string& block) = 0;
    // The Block interface's Drive of a block object ("/" when it has none).
    virtual Result<std::string, EjectError> drive_of(const std::string& block) = 0;
    // A boolean property of the Drive interface ("CanPowerOff", "Ejectable").
    virtual Result<bool, EjectError> drive_flag(const std::string& drive, const std::string& property) = 0;
    // A method that takes only the options dictionary (Filesystem.Unmount, Drive.PowerOff,
    // Drive.Eject), called with no options; `interface` is the full interface name.
    virtual Result<void, EjectError> call(const std::string& object, const std::string& interface,
                                          const std::string& method) = 0;
};

// udisks2 on the system bus; each call waits at most 10 s.
std::unique_ptr<UDisksCaller> system_udisks();

// The Linux implementation: the mount table and device probe of `sys`, the media roots, sysfs
// below `sysfs_root` and `udisks` for eject.
class LinuxCardVolumes final : public CardVolumes {
public:
    LinuxCardVolumes(VolumeSystem sys, std::vector<std::filesystem::path> media_roots,
                     std::filesystem::path sysfs_root, std::shared_ptr<UDisksCaller> udisks);
    // The real system: VolumeSystem::linux_default(), /media/<user> and /run/media/<user> for the
    // effective user, /sys and the system bus.
    static std::unique_ptr<LinuxCardVolumes> linux_default();

    std::vector<MountEntry> mounts() const override;
    std::vector<std::filesystem::path> media_roots() const override { return media_roots_; }
    std::optional<std::string> mount_point(const std::filesystem::path& path) const override;
    DiskFacts facts(const std::filesystem::path& path) const override;
    Result<void, EjectError> eject(const std::filesystem::path& mount_point) override;

    // The disk facts that sysfs gives for a device number (name and uuid stay empty).
    DiskFacts sysfs_facts(unsigned major, unsigned minor) const;

private:
    VolumeSystem sys_;
    std::vector<std::filesystem::path> media_roots_;
    std::filesystem::path sysfs_;
    std::shared_ptr<UDisksCaller> udisks_;
};

// /media/<user> and /run/media/<user> for the effective user; empty when the user has no name.
std::vector<std::filesystem::path> user_media_roots();

// Tests: folders standing for mounts, each with its facts. A folder counts as mounted while its
// entry says so; mount_point is the longest mounted folder that holds the path.
class FakeCardVolumes final : public CardVolumes {
public:
    struct Volume {
        bool mounted = true;
        DiskFacts facts;
    };

    explicit FakeCardVolumes(std::vector<std::filesystem::path> media_roots = {})
        : media_roots_(std::move(media_roots)) {}

    void set(const std::filesystem::path& folder, Volume v) {
        std::lock_guard lock(mu_);
        volumes_[folder.lexically_normal().string()] = std::move(v);
    }
    // Every eject after this fails with `text` of `kind` (none: eject succeeds and unmounts).
    void fail_eject(std::optional<std::string> text, EjectKind kind = EjectKind::Failed) {
        std::lock_guard lock(mu_);
        eject_error_ = text ? std::optional(EjectError{kind, std::move(*text)}) : std::nullopt;
    }
    std::vector<std::string> eject_calls() const {
        std::lock_guard lock(mu_);
        return eject_calls_;
    }

    std::vector<MountEntry> mounts() const override {
        std::lock_guard lock(mu_);
        std::vector<MountEntry> out;
        for (const auto& [folder, v] : volumes_)
            if (v.mounted)
                out.push_back(MountEntry{0, 0, "/", folder, "vfat", "fake"});
        return out;
    }
    std::vector<std::filesystem::path> media_roots() const override { return media_roots_; }
    std::optional<std::string> mount_point(const std::filesystem::path& path) const override {
        std::lock_guard lock(mu_);
        const auto* v = holder(path);
        return v ? std::optional<std::string>(v->first) : std::nullopt;
    }
    DiskFacts facts(const std::filesystem::path& path) const override {
        std::lock_guard lock(mu_);
        const auto* v = holder(path);
        return v ? v->second.facts : DiskFacts{};
    }
    Result<void, EjectError> eject(const std::filesystem::path& mount_point) override {
        std::lock_guard lock(mu_);
        eject_calls_.push_back(mount_point.string());
        if (eject_error_)
            return fail(*eject_error_);
        if (auto it = volumes_.find(mount_point.lexically_normal().string()); it != volumes_.end())
            it->second.mounted = false;
        return {};
    }

private:
    const std::pair<const std::string, Volume>* holder(const std::filesystem::path& path) const {
        const std::string p = path.lexically_normal().string();
        const std::pair<const std::string, Volume>* best = nullptr;
        for (const auto& entry : volumes_) {
            const std::string& f = entry.first;
            const bool holds = entry.second.mounted &&
                               (p == f || (p.starts_with(f) && p.size() > f.size() && p[f.size()] == '/'));
            if (holds && (!best || f.size() > best->first.size()))
                best = &entry;
        }
        return best;
    }

    mutable std::mutex mu_;
    std::vector<std::filesystem::path> media_roots_;
    std::map<std::string, Volume> volumes_;
    std::optional<EjectError> eject_error_;
    std::vector<std::string> eject_calls_;
};

} // namespace kesta::platform
