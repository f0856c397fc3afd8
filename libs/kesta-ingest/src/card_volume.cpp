// Card detection, volume facts and eject.
#include <kesta/ingest/card.hpp>

#include <algorithm>

#include <sys/stat.h>

#include <kesta/base/ascii.hpp>

#include "kesta/base/path_text.hpp"

namespace kesta::ingest::card {
namespace {

namespace fs = std::filesystem;

// Follows links, so a link to a folder counts; any failure reads as no folder.
bool is_dir(const fs::path& p) {
    struct stat st{};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool has_nul(const fs::path& p) {
    return p.native().find('\0') != std::string::npos;
}

// The mount point lies directly under one of the media roots.
bool under_media_root(std::string_view mount_point, const std::vector<fs::path>& roots) {
    // Comparing depths admits only direct children: under the root "/run/media/user",
    // "/run/media/user/CARD" passes and "/run/media/user/CARD/sub" does not. An empty root matches
    // nothing.
    const std::size_t depth = path_components(mount_point).size();
    for (const auto& r : roots)
        if (!r.empty() && path_components(r.native()).size() + 1 == depth &&
            path_within(mount_point, r.native(), {.self = false}))
            return true;
    return false;
}

// Compares name by name, so a folder's children stay next to it. As plain text "/m/a b" would come
// before "/m/a/x", because a space is less than "/"; here "a" is less than "a b" and "/m/a/x"
// comes first.
bool component_less(const std::string& a, const std::string& b) {
    const auto ca = path_components(a), cb = path_components(b);
    return std::lexicographical_compare(ca.begin(), ca.end(), cb.begin(), cb.end());
}

} // namespace

const char* bus_text(CardBus bus) {
    switch (bus) {
    case CardBus::sd:
        return "sd";
    case CardBus::cfExpress:
        return "cfExpress";
    case CardBus::usb:
        return "usb";
    case CardBus::internal:
        return "internal";
    case CardBus::unknown:
        break;
    }
    return "unknown";
}

// Looks only at the folder layout, and either folder is enough. Whether anything is mounted there
// is for is_card_mount_point to say.
bool is_card_root(const fs::path& path) {
    if (has_nul(path))
        return false;
    return is_dir(path / "DCIM") || is_dir(path / "PRIVATE" / "M4ROOT");
}

// Compares path text without resolving links, so a link to a card does not match; scan_card passes
// the resolved path.
bool is_card_mount_point(const fs::path& path, const CardVolumes& volumes) {
    if (has_nul(path))
        return false;
    const auto roots = volumes.media_roots();
    const auto wanted = path_components(path.native());
    for (const auto& m : volumes.mounts())
        if (path_components(m.mount_point) == wanted && under_media_root(m.mount_point, roots))
            return true;
    return false;
}

std::vector<std::string> list_cards() {
    return list_cards(CardVolumes::system());
}

std::vector<std::string> list_cards(const CardVolumes& volumes) {
    const auto roots = volumes.media_roots();
    std::vector<std::string> out;
    for (const auto& m : volumes.mounts()) {
        const std::string& mp = m.mount_point;
        // The tests on text run before the ones that touch the disk.
        if (!under_media_root(mp, roots) || has_nul(mp))
            continue;
        if (std::find(out.begin(), out.end(), mp) != out.end())
            continue; // mounted twice: listed once
        struct stat st{};
        // lstat does not follow links, so a mount point that is itself a link is left out, as is
        // one that cannot be read.
        if (::lstat(mp.c_str(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        if (is_card_root(mp))
            out.push_back(mp);
    }
    std::stable_sort(out.begin(), out.end(), component_less);
    return out;
}

std::optional<std::string> mount_point(const fs::path& path) {
    return mount_point(path, CardVolumes::system());
}

std::optional<std::string> mount_point(const fs::path& path, const CardVolumes& volumes) {
    if (has_nul(path))
        return std::nullopt;
    return volumes.mount_point(path);
}

// The order decides. SD and USB come before internal, so a built-in SD reader is still sd;
// internal comes before PCI and NVMe, so a built-in drive is not taken for a card. "sd" must match
// whole, or "ssd" would pass.
CardBus classify_bus(std::string_view protocol, SolidState solid_state, bool internal) {
    const std::string p = ascii_lower(protocol);
    if (p.find("secure digital") != std::string::npos || p == "sd")
        return CardBus::sd;
    if (p.find("usb") != std::string::npos)
        return solid_state == SolidState::yes ? CardBus::cfExpress : CardBus::usb;
    if (internal)
        return CardBus::internal;
    if (p.find("pci") != std::string::npos || p.find("nvme") != std::string::npos ||
        p.find("thunderbolt") != std::string::npos)
        return CardBus::cfExpress;
    return CardBus::unknown;
}

VolumeFacts volume_info(const fs::path& path) {
    return volume_info(path, CardVolumes::system());
}

VolumeFacts volume_info(const fs::path& path, const CardVolumes& volumes) {
    VolumeFacts v;
    if (has_nul(path))
        return v;
    platform::DiskFacts d = volumes.facts(path);
    v.name = std::move(d.name);
    // An empty id is treated as none. Kept, it would give all such cards one and the same
    // fingerprint in card_fingerprint.
    if (d.uuid && !d.uuid->empty())
        v.uuid = std::move(d.uuid);
    v.protocol = std::move(d.protocol);
    v.solid_state = d.solid_state;
    v.internal = d.internal;
    v.removable = d.removable;
    v.total_size = d.total_size;
    v.device = std::move(d.device);
    // Reads from v, since the protocol text has been moved out of d.
    v.bus = classify_bus(v.protocol, v.solid_state, v.internal);
    // The link speed only means something for the disks that sit on a USB link.
    if (v.bus == CardBus::cfExpress || v.bus == CardBus::usb)
        v.usb_link_mbps = d.usb_link_mbps;
    return v;
}

Result<void, platform::EjectError> eject(const fs::path& root) {
    return eject(root, CardVolumes::system());
}

Result<void, platform::EjectError> eject(const fs::path& root, CardVolumes& volumes) {
    // The mount table is asked again at this moment, so a plain folder or a disk mounted outside
    // the media roots is refused before the eject call is reached.
    if (!is_card_mount_point(root, volumes))
        return fail(platform::EjectError{platform::EjectKind::Failed, "not a mounted card"});
    return volumes.eject(root);
}

} // namespace kesta::ingest::card
