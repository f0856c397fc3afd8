#include <kesta/platform/card_volumes.hpp>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <kesta/base/ascii.hpp>
#include <kesta/base/utf8.hpp>

#include "gio_ptr.hpp"

namespace kesta::platform {
namespace fs = std::filesystem;

// Named, not anonymous: the platform library compiles in unity batches.
namespace cardvol {

std::optional<std::string> realpath_of(const fs::path& p) {
    if (p.native().find('\0') != std::string::npos)
        return std::nullopt;
    std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
    if (!r)
        return std::nullopt;
    return std::string(r.get());
}

// First line of a small sysfs file, without its line feed.
std::optional<std::string> read_line(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::string line;
    if (!std::getline(in, line) && line.empty())
        return std::nullopt;
    return std::string(utf8::trim(line));
}

std::optional<std::uint64_t> read_u64(const fs::path& p) {
    auto line = read_line(p);
    if (!line)
        return std::nullopt;
    return ascii_decimal<std::uint64_t>(*line, 19);
}

// USB link speeds are written in Mbit/s, "1.5" for low speed; the fraction is dropped.
std::optional<std::uint32_t> read_speed(const fs::path& p) {
    auto line = read_line(p);
    if (!line)
        return std::nullopt;
    std::string_view s = *line;
    if (auto dot = s.find('.'); dot != std::string_view::npos)
        s = s.substr(0, dot);
    return ascii_decimal<std::uint32_t>(s, 9);
}

// "2-1" or "2-1.4.3": a USB device (its interfaces carry a ":" and root hubs are "usbN").
bool is_usb_device_name(std::string_view n) {
    const auto dash = n.find('-');
    if (dash == 0 || dash == std::string_view::npos || n.find(':') != std::string_view::npos)
        return false;
    for (std::size_t i = 0; i < n.size(); ++i) {
        const char c = n[i];
        if (i != dash && !(c >= '0' && c <= '9') && c != '.')
            return false;
    }
    return dash + 1 < n.size();
}

bool is_usb_bus_name(std::string_view n) {
    if (!n.starts_with("usb") || n.size() == 3)
        return false;
    for (char c : n.substr(3))
        if (c < '0' || c > '9')
            return false;
    return true;
}

std::string uevent_value(const fs::path& uevent, std::string_view key) {
    std::ifstream in(uevent, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=')
            return line.substr(key.size() + 1);
    }
    return {};
}

std::string without_trailing_slash(std::string s) {
    while (s.size() > 1 && s.back() == '/')
        s.pop_back();
    return s;
}

std::string trimmed(std::string_view s) {
    return std::string(utf8::trim(s));
}

} // namespace cardvol

std::vector<fs::path> user_media_roots() {
    const long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd pw{};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &found) != 0 || !found || !found->pw_name ||
        !*found->pw_name)
        return {};
    const std::string user = found->pw_name;
    return {fs::path("/media") / user, fs::path("/run/media") / user};
}

LinuxCardVolumes::LinuxCardVolumes(VolumeSystem sys, std::vector<fs::path> media_roots, fs::path sysfs_root,
                                   std::shared_ptr<UDisksCaller> udisks)
    : sys_(std::move(sys)), media_roots_(std::move(media_roots)), sysfs_(std::move(sysfs_root)),
      udisks_(std::move(udisks)) {}

std::unique_ptr<LinuxCardVolumes> LinuxCardVolumes::linux_default() {
    return std::make_unique<LinuxCardVolumes>(VolumeSystem::linux_default(), user_media_roots(), "/sys",
                                              std::shared_ptr<UDisksCaller>(system_udisks()));
}

CardVolumes& CardVolumes::system() {
    static const std::unique_ptr<LinuxCardVolumes> volumes = LinuxCardVolumes::linux_default();
    return *volumes;
}

std::vector<MountEntry> LinuxCardVolumes::mounts() const {
    if (!sys_.read_mountinfo)
        return {};
    auto text = sys_.read_mountinfo();
    return text ? parse_mountinfo(*text) : std::vector<MountEntry>{};
}

std::optional<std::string> LinuxCardVolumes::mount_point(const fs::path& path) const {
    const auto real = cardvol::realpath_of(path);
    if (!real)
        return std::nullopt;
    const auto table = mounts();
    const MountEntry* m = find_mount(table, *real);
    if (!m)
        return std::nullopt;
    return utf8::lossy(m->mount_point);
}

DiskFacts LinuxCardVolumes::facts(const fs::path& path) const {
    DiskFacts out;
    const auto real = cardvol::realpath_of(path);
    if (!real)
        return out;
    const auto table = mounts();
    const MountEntry* m = find_mount(table, *real);
    if (!m)
        return out;
    if (m->major != 0 || m->minor != 0)
        out = sysfs_facts(m->major, m->minor);
    const VolumeInfo v = describe_mount(*m, sys_);
    out.name = v.name;
    // The volume key holds the probe's UUID lower-cased; a network share has no UUID.
    if (v.key.starts_with("uuid:") && v.key.size() > 5)
        out.uuid = v.key.substr(5);
    return out;
}

DiskFacts LinuxCardVolumes::sysfs_facts(unsigned major, unsigned minor) const {
    DiskFacts out;
    const fs::path link = sysfs_ / "dev" / "block" / (std::to_string(major) + ":" + std::to_string(minor));
    const auto real = cardvol::realpath_of(link);
    if (!real)
        return out; // no block device behind the mount (tmpfs, overlay, network)
    const fs::path dev(*real);
    if (auto name = cardvol::uevent_value(dev / "uevent", "DEVNAME"); !name.empty())
        out.device = utf8::lossy(name);
    if (auto sectors = cardvol::read_u64(dev / "size"); sectors && *sectors <= UINT64_MAX / 512)
        out.total_size = *sectors * 512;

    // A partition's facts of the medium live on its whole disk, the folder above it.
    std::error_code ec;
    const fs::path disk = fs::exists(dev / "partition", ec) ? dev.parent_path() : dev;

    bool mmc = false, usb = false, nvme = false;
    std::optional<fs::path> usb_device;
    // Only the folders below the sysfs root tell where the device sits.
    const fs::path top(cardvol::realpath_of(sysfs_).value_or(sysfs_.string()));
    for (fs::path p = dev; p != top && p.has_relative_path() && p != p.parent_path(); p = p.parent_path()) {
        const std::string n = p.filename().string();
        if (n == "mmc_host")
            mmc = true;
        if (cardvol::is_usb_bus_name(n))
            usb = true;
        if (cardvol::is_usb_device_name(n)) {
            usb = true;
            if (!usb_device)
                usb_device = p;
        }
        if (n == "nvme" || n.starts_with("nvme"))
            nvme = true;
        // A PCI function of class "mass storage, non-volatile memory" (NVMe and its kin).
        if (!nvme && n.size() == 12 && n[4] == ':' && n[7] == ':' && n[10] == '.')
            if (auto cls = cardvol::read_line(p / "class"); cls && cls->starts_with("0x0108"))
                nvme = true;
    }
    out.protocol = mmc ? "Secure Digital" : usb ? "USB" : nvme ? "PCI-Express" : "SATA";

    if (auto rot = cardvol::read_u64(disk / "queue" / "rotational"))
        out.solid_state = *rot == 0 ? SolidState::yes : *rot == 1 ? SolidState::no : SolidState::unknown;
    const auto removable = cardvol::read_u64(disk / "removable");
    out.removable = (removable && *removable == 1) || usb || mmc;
    out.internal = !out.removable && !usb && !mmc;
    if (usb_device)
        out.usb_link_mbps = cardvol::read_speed(*usb_device / "speed");
    return out;
}

Result<void, EjectError> LinuxCardVolumes::eject(const fs::path& mount_point) {
    // The device comes from the mount table, never from a name the interface sent.
    const std::string wanted = cardvol::without_trailing_slash(mount_point.lexically_normal().string());
    const MountEntry* found = nullptr;
    const auto table = mounts();
    for (const auto& m : table) {
        if (cardvol::without_trailing_slash(fs::path(m.mount_point).lexically_normal().string()) == wanted)
            found = &m; // the last entry shadows earlier ones
    }
    if (!found)
        return fail(EjectError{EjectKind::Failed, "not a mounted card"});
    if (!udisks_)
        return fail(EjectError{EjectKind::NoService, "udisks is not available"});
    const std::uint64_t number = makedev(found->major, found->minor);

    auto blocks = udisks_->block_devices();
    if (!blocks)
        return fail(std::move(blocks).error());
    std::optional<std::string> block;
    for (const auto& b : *blocks) {
        auto n = udisks_->device_number(b);
        if (n && *n == number) {
            block = b;
            break;
        }
    }
    if (!block)
        return fail(EjectError{EjectKind::Failed, "no block device for this card"});
    auto drive = udisks_->drive_of(*block);
    if (auto r = udisks_->call(*block, "org.freedesktop.UDisks2.Filesystem", "Unmount"); !r)
        return r;
    if (!drive || *drive == "/" || drive->empty())
        return {}; // unmounted; nothing to power off
    if (auto can = udisks_->drive_flag(*drive, "CanPowerOff"); can && *can)
        return udisks_->call(*drive, "org.freedesktop.UDisks2.Drive", "PowerOff");
    if (auto can = udisks_->drive_flag(*drive, "Ejectable"); can && *can)
        return udisks_->call(*drive, "org.freedesktop.UDisks2.Drive", "Eject");
    return {};
}

namespace cardvol {

constexpr int kCallTimeoutMs = 10'000;
constexpr const char* kService = "org.freedesktop.UDisks2";

struct VariantUnref {
    void operator()(GVariant* v) const { g_variant_unref(v); }
};
using VariantPtr = std::unique_ptr<GVariant, VariantUnref>;

// The D-Bus error as eject answers it: its kind from the error's domain, code and remote name
// (read before the remote name is stripped from the message), and its message.
EjectError dbus_error(GError* e, const char* fallback) {
    EjectKind kind = EjectKind::Failed;
    if (e) {
        gio::CharPtr remote(g_dbus_error_get_remote_error(e));
        const std::string_view name = remote ? std::string_view(remote.get()) : std::string_view();
        if (e->domain == G_IO_ERROR || g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
            g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER) ||
            g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND))
            kind = EjectKind::NoService; // no bus to connect to, or nobody on it answers for udisks2
        else if (name.ends_with(".DeviceBusy"))
            kind = EjectKind::Busy;
        else if (name.find(".NotAuthorized") != std::string_view::npos ||
                 g_error_matches(e, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED))
            kind = EjectKind::Denied;
        g_dbus_error_strip_remote_error(e);
    }
    return EjectError{kind, trimmed(gio::message_of(e, fallback))};
}

class SystemUDisks final : public UDisksCaller {
public:
    Result<std::vector<std::string>, EjectError> block_devices() override {
        GVariantBuilder opts;
        g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
        auto r = call_raw("/org/freedesktop/UDisks2/Manager", "org.freedesktop.UDisks2.Manager",
                          "GetBlockDevices", g_variant_new("(a{sv})", &opts), G_VARIANT_TYPE("(ao)"));
        if (!r)
            return fail(std::move(r).error());
        std::vector<std::string> out;
        GVariantIter* iter = nullptr;
        g_variant_get(r->get(), "(ao)", &iter);
        const char* path = nullptr;
        while (g_variant_iter_next(iter, "&o", &path))
            out.emplace_back(path);
        g_variant_iter_free(iter);
        return out;
    }
    Result<std::uint64_t, EjectError> device_number(const std::string& block) override {
        auto v = property(block, "org.freedesktop.UDisks2.Block", "DeviceNumber");
        if (!v)
            return fail(std::move(v).error());
        if (!g_variant_is_of_type(v->get(), G_VARIANT_TYPE_UINT64))
            return fail(EjectError{EjectKind::Failed, "unexpected DeviceNumber"});
        return g_variant_get_uint64(v->get());
    }
    Result<std::string, EjectError> drive_of(const std::string& block) override {
        auto v = property(block, "org.freedesktop.UDisks2.Block", "Drive");
        if (!v)
            return fail(std::move(v).error());
        if (!g_variant_is_of_type(v->get(), G_VARIANT_TYPE_OBJECT_PATH))
            return fail(EjectError{EjectKind::Failed, "unexpected Drive"});
        return std::string(g_variant_get_string(v->get(), nullptr));
    }
    Result<bool, EjectError> drive_flag(const std::string& drive, const std::string& name) override {
        auto v = property(drive, "org.freedesktop.UDisks2.Drive", name.c_str());
        if (!v)
            return fail(std::move(v).error());
        if (!g_variant_is_of_type(v->get(), G_VARIANT_TYPE_BOOLEAN))
            return fail(EjectError{EjectKind::Failed, "unexpected " + name});
        return g_variant_get_boolean(v->get()) != 0;
    }
    Result<void, EjectError> call(const std::string& object, const std::string& interface,
                                  const std::string& method) override {
        GVariantBuilder opts;
        g_variant_builder_init(&opts, G_VARIANT_TYPE_VARDICT);
        auto r = call_raw(object.c_str(), interface.c_str(), method.c_str(), g_variant_new("(a{sv})", &opts),
                          nullptr);
        if (!r)
            return fail(std::move(r).error());
        return {};
    }

private:
    Result<VariantPtr, EjectError> property(const std::string& object, const char* interface,
                                            const char* name) {
        auto r = call_raw(object.c_str(), "org.freedesktop.DBus.Properties", "Get",
                          g_variant_new("(ss)", interface, name), G_VARIANT_TYPE("(v)"));
        if (!r)
            return fail(std::move(r).error());
        GVariant* inner = nullptr;
        g_variant_get(r->get(), "(v)", &inner);
        return VariantPtr(inner);
    }

    Result<VariantPtr, EjectError> call_raw(const char* object, const char* interface, const char* method,
                                            GVariant* args, const GVariantType* reply_type) {
        if (!g_variant_is_object_path(object)) {
            g_variant_unref(g_variant_ref_sink(args));
            return fail(EjectError{EjectKind::Failed, "not a D-Bus object path"});
        }
        GError* raw = nullptr;
        gio::ObjectPtr<GDBusConnection> bus(g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &raw));
        if (!bus) {
            gio::ErrorPtr err(raw);
            g_variant_unref(g_variant_ref_sink(args));
            return fail(dbus_error(raw, "the system bus is not available"));
        }
        GVariant* reply =
            g_dbus_connection_call_sync(bus.get(), kService, object, interface, method, args, reply_type,
                                        G_DBUS_CALL_FLAGS_NONE, kCallTimeoutMs, nullptr, &raw);
        if (!reply) {
            gio::ErrorPtr err(raw);
            return fail(dbus_error(raw, "the call failed"));
        }
        return VariantPtr(reply);
    }
};

} // namespace cardvol

std::unique_ptr<UDisksCaller> system_udisks() {
    return std::make_unique<cardvol::SystemUDisks>();
}

} // namespace kesta::platform
