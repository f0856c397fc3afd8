/*
 * Works out which volume a path lives on and gives it a key for recognising it again, a display
 * name and a kind. A path is resolved, matched against the parsed mount table, and the winning
 * mount is described either from its network source or from the identifiers of its block device.
 * Those identifiers come from a direct probe, then blkid's cache, then udev's links. The mount
 * table, the probe and the host name are reached through a set of replaceable functions, so the
 * same logic can run on supplied data. Paths with an embedded NUL are refused up front, because
 * the C calls would see just the part before it.
 */
#include <kesta/platform/volumes.hpp>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include <blkid.h>
#include <dirent.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <kesta/base/ascii.hpp>
#include <kesta/base/utf8.hpp>

namespace kesta::platform {
namespace {

bool has_nul(const std::filesystem::path& p) {
    return p.native().find('\0') != std::string::npos;
}

// The kernel writes space, tab, newline and backslash in mount fields as "\ooo".
std::string decode_octal(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) {
        // The first digit stops at 3 so that the value fits a byte: "\377" is 255. For "\040" the
        // sum is 0 * 64 + 4 * 8 + 0 = 32, a space. Anything that is not a full escape is copied as
        // it stands.
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' && s[i + 1] <= '3' && s[i + 2] >= '0' &&
            s[i + 2] <= '7' && s[i + 3] >= '0' && s[i + 3] <= '7') {
            out.push_back(static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0')));
            // With the loop's own increment this passes all four characters. The decoded byte is
            // not looked at again, so "\134040" becomes a backslash followed by "040".
            i += 3;
            continue;
        }
        out.push_back(s[i]);
    }
    return out;
}

// The pieces are views into the line, so the text must outlive them. Two spaces in a row give an
// empty piece and an empty line gives one empty piece, so the result has at least one element.
std::vector<std::string_view> split_spaces(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto sp = line.find(' ', start);
        if (sp == std::string_view::npos) {
            out.push_back(line.substr(start));
            return out;
        }
        out.push_back(line.substr(start, sp - start));
        start = sp + 1;
    }
}

// On failure the output keeps its old value.
bool parse_uint(std::string_view s, unsigned& out) {
    const auto v = ascii_decimal<unsigned>(s, 9);
    if (v)
        out = *v;
    return v.has_value();
}

bool starts_with_dir(std::string_view path, std::string_view dir_with_slash) {
    // The size test leaves out the directory itself: "/media/usb" is below "/media/", "/media/" is
    // not.
    return path.size() > dir_with_slash.size() && path.starts_with(dir_with_slash);
}

std::string last_component(std::string_view mount_point) {
    while (mount_point.size() > 1 && mount_point.back() == '/')
        mount_point.remove_suffix(1);
    const auto slash = mount_point.rfind('/');
    if (slash == std::string_view::npos)
        return std::string(mount_point);
    const auto last = mount_point.substr(slash + 1);
    // For "/" nothing follows the slash, so the whole mount point is returned instead of an empty
    // name. "/mnt/data/" gives "data".
    return std::string(last.empty() ? mount_point : last);
}

std::string system_host_name() {
    std::array<char, 256> buf{};
    // The buffer starts zeroed and its last byte is withheld from the call, so even a name cut
    // short ends in a NUL.
    if (::gethostname(buf.data(), buf.size() - 1) != 0)
        return {};
    return std::string(buf.data());
}

std::optional<std::string> read_proc_mountinfo() {
    // /proc files report size 0, so read until the end rather than by size.
    std::ifstream in("/proc/self/mountinfo", std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream ss;
    ss << in.rdbuf();
    if (in.bad())
        return std::nullopt;
    return std::move(ss).str();
}

// An empty string means the path could not be resolved, for instance because part of it does not
// exist. realpath allocates the result with malloc, hence the free deleter.
std::string resolved(const std::string& p) {
    std::unique_ptr<char, decltype(&std::free)> r(::realpath(p.c_str(), nullptr), &std::free);
    return r ? std::string(r.get()) : std::string();
}

// udev names its /dev/disk links with unsafe bytes written as "\xHH".
std::string decode_udev_name(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' && hex_value(s[i + 2]) >= 0 &&
            hex_value(s[i + 3]) >= 0) {
            // "My\x20Disk" gives 2 * 16 + 0 = 32 for the escape, so the name reads "My Disk".
            out.push_back(static_cast<char>(hex_value(s[i + 2]) * 16 + hex_value(s[i + 3])));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

// Finds the link that resolves to the device and returns its decoded file name, which is the UUID
// or label itself. The device must already be a resolved path, since the comparison is on plain
// text. A missing directory sets the error code and ends in an empty result, the same as no match.
std::string udev_link_to(const std::filesystem::path& dir, const std::string& device) {
    std::error_code ec;
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        if (resolved(it->path().string()) == device)
            return decode_udev_name(it->path().filename().string());
    }
    return {};
}

// What blkid's cache file already knows about the device. Looked up only, never probed, so the
// cache stays unchanged and nothing is written.
DeviceIds cached_ids(const std::string& device) {
    DeviceIds ids;
    // A cache that could not be read counts as changed and would be written back on release.
    constexpr const char* kCacheFile = "/run/blkid/blkid.tab";
    if (::access(kCacheFile, R_OK) != 0)
        return ids;
    blkid_cache cache = nullptr;
    if (blkid_get_cache(&cache, kCacheFile) != 0 || !cache)
        return ids;
    // BLKID_DEV_FIND looks the name up without creating an entry, so an unknown device gives null
    // and the identifiers stay empty.
    if (blkid_dev dev = blkid_get_dev(cache, device.c_str(), BLKID_DEV_FIND)) {
        blkid_tag_iterate it = blkid_tag_iterate_begin(dev);
        const char* type = nullptr;
        const char* value = nullptr;
        while (it && blkid_tag_next(it, &type, &value) == 0) {
            if (std::string_view(type) == "UUID")
                ids.uuid = value;
            else if (std::string_view(type) == "LABEL")
                ids.label = value;
        }
        if (it)
            blkid_tag_iterate_end(it);
    }
    // The type and value strings belong to the cache, so they are copied into the result before
    // this releases it.
    blkid_put_cache(cache);
    return ids;
}

} // namespace

std::optional<DeviceIds> blkid_read_device(const std::filesystem::path& device) {
    if (has_nul(device))
        return std::nullopt;
    blkid_probe pr = blkid_new_probe_from_filename(device.c_str());
    if (!pr)
        return std::nullopt; // typically no read permission on the device
    std::unique_ptr<std::remove_pointer_t<blkid_probe>, decltype(&blkid_free_probe)> guard(pr,
                                                                                           &blkid_free_probe);
    blkid_probe_enable_superblocks(pr, 1);
    blkid_probe_set_superblocks_flags(pr, BLKID_SUBLKS_UUID | BLKID_SUBLKS_LABEL);
    // Any result but 0 counts as failure. That covers read errors as well as a device with no
    // recognised signature or with several conflicting ones.
    if (blkid_do_safeprobe(pr) != 0)
        return std::nullopt;
    DeviceIds ids;
    const char* value = nullptr;
    std::size_t len = 0;
    // The reported length can include the terminating NUL, so strnlen trims it. Otherwise the
    // stored UUID would end in a zero byte and never equal the same UUID read from udev.
    if (blkid_probe_lookup_value(pr, "UUID", &value, &len) == 0 && value)
        ids.uuid.assign(value, ::strnlen(value, len));
    if (blkid_probe_lookup_value(pr, "LABEL", &value, &len) == 0 && value)
        ids.label.assign(value, ::strnlen(value, len));
    return ids;
}

// Turns the mount table into entries, keeping the order of the lines because find_mount relies on
// it. A malformed line is dropped on its own and the rest is still read. Fields are split before
// they are decoded, so an escaped space inside a mount point does not break it apart.
std::vector<MountEntry> parse_mountinfo(std::string_view text) {
    std::vector<MountEntry> out;
    while (!text.empty()) {
        const auto nl = text.find('\n');
        const auto line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);

        const auto f = split_spaces(line);
        // id parent major:minor root mount-point options [optional…] - fstype source super-options
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-")
            ++dash;
        // Any number of optional fields may precede the dash, so the type and source are counted
        // from it. In "25 1 8:2 / / rw shared:1 - ext4 /dev/sda2 rw" the dash is field 7, the type
        // field 8 and the source field 9. A line without a dash, or with fewer than two fields
        // after it, is skipped.
        if (dash + 2 >= f.size())
            continue;
        const auto colon = f[2].find(':');
        MountEntry m;
        if (colon == std::string_view::npos || !parse_uint(f[2].substr(0, colon), m.major) ||
            !parse_uint(f[2].substr(colon + 1), m.minor))
            continue;
        m.root = decode_octal(f[3]);
        m.mount_point = decode_octal(f[4]);
        // Paths are matched as absolute ones, so an entry mounted anywhere else could not hold
        // them.
        if (!m.mount_point.starts_with('/'))
            continue;
        m.fstype = decode_octal(f[dash + 1]);
        m.source = decode_octal(f[dash + 2]);
        out.push_back(std::move(m));
    }
    return out;
}

// The match is exact and case-sensitive, so a type not in the list, such as plain "fuse", is
// handled as a device mount.
bool is_network_fstype(std::string_view fstype) {
    static constexpr std::array<std::string_view, 8> kNetwork = {"nfs",   "nfs4",  "cifs",  "smb3",
                                                                 "smbfs", "afpfs", "davfs", "fuse.sshfs"};
    for (auto t : kNetwork)
        if (fstype == t)
            return true;
    return false;
}

// Brings different spellings of one share to the same key. "//User@NAS/Photos/" loses its leading
// slashes, the user and the trailing slash, and is lowercased to "//nas/photos"; the same share
// written with an smb or cifs scheme gives the same key. Other schemes stay in front, so they
// remain distinct. An NFS source "nas:/export" becomes "//nas:/export", as the colon stays with
// the host. Changing these rules would make previously saved keys stop matching.
std::string network_key(std::string_view source) {
    std::string_view scheme, rest;
    if (const auto sep = source.find("://"); sep != std::string_view::npos) {
        scheme = source.substr(0, sep);
        rest = source.substr(sep + 3);
    } else {
        rest = source;
        while (!rest.empty() && rest.front() == '/')
            rest.remove_prefix(1);
    }
    std::string_view host = rest, share;
    if (const auto slash = rest.find('/'); slash != std::string_view::npos) {
        host = rest.substr(0, slash);
        share = rest.substr(slash + 1);
    }
    // Credentials never reach a stored key.
    if (const auto at = host.rfind('@'); at != std::string_view::npos)
        host = host.substr(at + 1);
    while (!share.empty() && share.back() == '/')
        share.remove_suffix(1);

    std::string key;
    if (!scheme.empty() && scheme != "smb" && scheme != "cifs") {
        key += utf8::lossy(scheme);
        key += ':';
    }
    key += "//";
    key += utf8::to_lower_full(host);
    if (!share.empty()) {
        key += '/';
        key += utf8::to_lower_full(share);
    }
    return key;
}

// Takes the last non-empty piece of the key: "//nas/photos" gives "photos" and "//nas" gives
// "nas". A key made of slashes alone is returned whole, so the name is empty only for an empty
// key.
std::string network_name(std::string_view key) {
    std::string_view rest = key;
    while (!rest.empty()) {
        const auto slash = rest.rfind('/');
        const auto piece = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
        if (!piece.empty())
            return std::string(piece);
        if (slash == std::string_view::npos)
            break;
        rest = rest.substr(0, slash);
    }
    return std::string(key);
}

// Picks the deepest mount that holds the path. The result points into the given vector, so it is
// valid as long as that vector lives unchanged; null means that no mount matched.
const MountEntry* find_mount(const std::vector<MountEntry>& mounts, std::string_view canonical) {
    const MountEntry* best = nullptr;
    for (const auto& m : mounts) {
        const std::string_view mp = m.mount_point;
        const bool holds =
            mp == "/" || canonical == mp ||
            (canonical.starts_with(mp) && canonical.size() > mp.size() && canonical[mp.size()] == '/');
        // On equal length the later entry wins, because a later mount on the same directory hides
        // the earlier one.
        if (holds && (!best || mp.size() >= best->mount_point.size()))
            best = &m;
    }
    return best;
}

VolumeInfo describe_mount(const MountEntry& mount, const VolumeSystem& sys) {
    VolumeInfo v;
    // Network mounts return before the probe, since they have no local block device to ask.
    if (is_network_fstype(mount.fstype)) {
        v.key = network_key(utf8::lossy(mount.source));
        v.name = network_name(v.key);
        v.kind = "network";
        return v;
    }
    std::optional<DeviceIds> ids;
    if (sys.probe)
        ids = sys.probe(mount.source, mount.major, mount.minor);
    // A UUID stays the same when the disk gets another device name, so it is preferred. Without
    // one the key falls back to the mount source, for example "dev:/dev/sdb1", which can change
    // between connections. The prefixes keep the two forms apart.
    if (ids && !ids->uuid.empty())
        v.key = "uuid:" + utf8::to_lower_full(utf8::lossy(ids->uuid));
    else
        v.key = "dev:" + utf8::lossy(mount.source);

    const std::string_view mp = mount.mount_point;
    v.kind = starts_with_dir(mp, "/media/") || starts_with_dir(mp, "/run/media/") ? "removable" : "local";
    if (ids && !ids->label.empty())
        v.name = utf8::lossy(ids->label);
    else if (mp == "/" && sys.host_name)
        v.name = utf8::lossy(sys.host_name());
    // Covers a root mount whose host name came back empty as well as a mount with no label.
    if (v.name.empty())
        v.name = utf8::lossy(last_component(mp));
    return v;
}

std::optional<DeviceIds> blkid_probe_device(std::string_view source, unsigned major, unsigned minor) {
    // The device number names the device even when the source is "/dev/root" or a mapper alias;
    // file systems with anonymous numbers (btrfs) still name their device as the source.
    std::string device;
    // Major 0 marks an anonymous number with no block device behind it, so looking it up would be
    // pointless.
    if (major != 0) {
        std::unique_ptr<char, decltype(&std::free)> name(blkid_devno_to_devname(makedev(major, minor)),
                                                         &std::free);
        if (name)
            device = name.get();
    }
    if (device.empty() && source.starts_with("/dev/"))
        device = resolved(std::string(source));
    if (device.empty())
        return std::nullopt;

    // A probe that succeeds ends the search, even when it found no label or no UUID.
    if (auto ids = blkid_read_device(device))
        return ids;

    // Without read access to the device: blkid's cache, then the links udev keeps from blkid.
    DeviceIds ids = cached_ids(device);
    // The links fill just the gaps, so a value from the cache is kept even when udev has another.
    if (ids.uuid.empty() || ids.label.empty()) {
        if (auto links = udev_device_ids("/dev/disk", device)) {
            if (ids.uuid.empty())
                ids.uuid = std::move(links->uuid);
            if (ids.label.empty())
                ids.label = std::move(links->label);
        }
    }
    if (ids.uuid.empty() && ids.label.empty())
        return std::nullopt;
    return ids;
}

std::optional<DeviceIds> udev_device_ids(const std::filesystem::path& disk_dir,
                                         const std::filesystem::path& device) {
    if (has_nul(device))
        return std::nullopt;
    const std::string real = resolved(device.native());
    if (real.empty())
        return std::nullopt;
    // Both directories are searched for the resolved device, because the links themselves point to
    // the real node and not to an alias.
    DeviceIds ids{udev_link_to(disk_dir / "by-uuid", real), udev_link_to(disk_dir / "by-label", real)};
    if (ids.uuid.empty() && ids.label.empty())
        return std::nullopt;
    return ids;
}

VolumeSystem VolumeSystem::linux_system() {
    // The order must match the members of the struct: mount table reader, probe, host name.
    return VolumeSystem{read_proc_mountinfo, blkid_probe_device, system_host_name};
}

const VolumeSystem& VolumeSystem::linux_default() {
    // Built on first use, with initialisation that is safe across threads, and kept until the
    // program ends, so callers may hold the reference.
    static const VolumeSystem sys = linux_system();
    return sys;
}

std::optional<VolumeInfo> volume_info(const std::filesystem::path& path) {
    return volume_info(path, VolumeSystem::linux_default());
}

std::optional<VolumeInfo> volume_info(const std::filesystem::path& path, const VolumeSystem& sys) {
    if (has_nul(path))
        return std::nullopt;
    struct statfs sf {};
    // Just the success of the call matters. A path that does not exist or cannot be reached ends
    // here, before the mount table is read.
    if (::statfs(path.c_str(), &sf) != 0)
        return std::nullopt;

    std::string canonical = resolved(path.native());
    if (canonical.empty()) {
        std::error_code ec;
        // Without a resolved path, the absolute form with "." and ".." removed is matched instead.
        // Symbolic links are not followed in that case.
        canonical = std::filesystem::absolute(path, ec).lexically_normal().native();
        if (ec)
            return std::nullopt;
    }
    if (!sys.read_mountinfo)
        return std::nullopt;
    const auto text = sys.read_mountinfo();
    if (!text)
        return std::nullopt;
    const auto mounts = parse_mountinfo(*text);
    const MountEntry* mount = find_mount(mounts, canonical);
    if (!mount)
        return std::nullopt;
    // The mount points into the local vector, so the description has to be built before returning.
    return describe_mount(*mount, sys);
}

std::optional<std::uint64_t> free_space(const std::filesystem::path& path) {
    if (has_nul(path))
        return std::nullopt;
    struct statvfs sv {};
    if (::statvfs(path.c_str(), &sv) != 0)
        return std::nullopt;
    // f_bavail counts the blocks open to ordinary users, without those reserved for root, in units
    // of f_frsize: 1000 blocks of 4096 bytes are 4,096,000 bytes. Both factors are widened first,
    // so the product is not cut to 32 bits where those fields are narrower.
    return static_cast<std::uint64_t>(sv.f_bavail) * static_cast<std::uint64_t>(sv.f_frsize);
}

bool folder_online(const std::filesystem::path& path, std::optional<std::string_view> expected_key) {
    return folder_online(path, expected_key, VolumeSystem::linux_default());
}

bool folder_online(const std::filesystem::path& path, std::optional<std::string_view> expected_key,
                   const VolumeSystem& sys) {
    if (has_nul(path))
        return false;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    // Opening the folder shows that it can be listed, which stat alone does not.
    DIR* dir = ::opendir(path.c_str());
    if (!dir)
        return false;
    ::closedir(dir);
    if (!expected_key)
        return true;
    // When a disk is unmounted its mount directory can remain as an ordinary folder of the parent
    // volume. It would pass the tests above, and the differing key is what reveals it. If no
    // volume can be determined, the folder counts as offline.
    const auto info = volume_info(path, sys);
    return info && info->key == *expected_key;
}

// Every part of the path must exist, as realpath fails on a missing one; the system's error is
// passed on.
Result<std::filesystem::path, std::error_code> canonical_path(const std::filesystem::path& path) {
    if (has_nul(path))
        return fail(std::make_error_code(std::errc::invalid_argument));
    std::unique_ptr<char, decltype(&std::free)> r(::realpath(path.c_str(), nullptr), &std::free);
    if (!r)
        return fail(last_os_error());
    return std::filesystem::path(r.get());
}

} // namespace kesta::platform
