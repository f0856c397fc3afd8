/*
 * Exercises finding cards, describing the volume under a path and ejecting it, without needing a
 * real card for most tests. The list and bus tests use a scripted volume table or plain values,
 * while the fixture tests feed the Linux implementation a made-up mount table, sysfs tree and
 * probe. Device numbers tie these sources together: 8:17 in the mount table is also a link name in
 * the sysfs tree, a probe key and a udisks2 block number, so a change to one must be made in all.
 * Eject tests read the recorded udisks2 calls after the fact. The last two tests reach the real
 * system, so they assert only what holds on differing machines.
 */
#include "card_builder.hpp"

#include <kesta/base/temp_dir.hpp>
#include <kesta/base/utf8.hpp>
#include <kesta/ingest/card.hpp>
#include <kesta/platform/card_volumes.hpp>

#include <gtest/gtest.h>

#include <sys/sysmacros.h>

#include <map>

namespace kesta::ingest::card {
namespace {

namespace fs = std::filesystem;
using platform::DiskFacts;
using platform::FakeCardVolumes;
using platform::LinuxCardVolumes;
using platform::UDisksCaller;
using testing::write_text;

// Missing parents are created too and an existing folder is no error, so overlapping trees can be
// built in any order.
void mkdirs(const fs::path& p) {
    fs::create_directories(p);
}

TEST(CardList, ListsMountsDirectlyUnderMediaRootsThatHoldACardLayout) {
    TempDir dir("kesta-cards");
    const fs::path media = dir / "media" / "u";
    // The two layouts that count as a card are a DCIM folder and PRIVATE/M4ROOT; PRIVATE alone is
    // the near miss.
    mkdirs(media / "B_CARD" / "DCIM");
    mkdirs(media / "A_CLIPS" / "PRIVATE" / "M4ROOT");
    mkdirs(media / "DISK" / "PRIVATE");
    mkdirs(dir / "elsewhere" / "C_CARD" / "DCIM"); // a card, but not under a media root
    mkdirs(media / "A_CLIPS" / "DCIM_NOT");
    // The link is entered in the table like the others, yet it must stay out of the list, or the
    // one card would be offered twice under two names.
    fs::create_directory_symlink(media / "B_CARD", media / "LINK");
    // The second media root is never created in this test, so listing also has to cope with a root
    // that does not exist.
    FakeCardVolumes volumes({media, dir / "run" / "media" / "u"});
    for (const char* name : {"B_CARD", "A_CLIPS", "DISK", "LINK"})
        volumes.set(media / name, {});
    // Being mounted and holding DCIM is not enough: the parent folder must be one of the media
    // roots.
    volumes.set(dir / "elsewhere" / "C_CARD", {});
    volumes.set(media / "GONE", {}); // in the table, folder missing

    // B_CARD was created and entered before A_CLIPS, so the expected order has to come from
    // sorting.
    EXPECT_EQ(list_cards(volumes),
              (std::vector<std::string>{(media / "A_CLIPS").string(), (media / "B_CARD").string()}));

    // A folder holding only PRIVATE is not a card, nor one that cannot be looked into.
    EXPECT_TRUE(is_card_root(media / "A_CLIPS"));
    EXPECT_FALSE(is_card_root(media / "DISK"));
    EXPECT_FALSE(is_card_root(media / "GONE"));
    EXPECT_TRUE(is_card_root(media / "LINK")); // the test itself follows links

    // Component order, bytes within a component: "CARD" < "CARD A" < "CARD-B" < "card".
    TempDir sorted("kesta-cards");
    const fs::path m2 = sorted / "m";
    FakeCardVolumes two({m2});
    // Entered in exactly the reverse of the expected order. The bytes decide after the shared
    // prefix: a space (0x20) sorts before a hyphen (0x2D), and upper case sorts before lower case.
    for (const char* name : {"card", "CARD-B", "CARD A", "CARD"}) {
        mkdirs(m2 / name / "DCIM");
        two.set(m2 / name, {});
    }
    EXPECT_EQ(list_cards(two), (std::vector<std::string>{(m2 / "CARD").string(), (m2 / "CARD A").string(),
                                                         (m2 / "CARD-B").string(), (m2 / "card").string()}));
}

TEST(CardBus, ProtocolSolidStateAndInternalGiveTheBus) {
    // One row per rule or precedence between rules; the first three fields are the inputs and the
    // last is the expected bus.
    struct Case {
        const char* protocol;
        SolidState solid;
        bool internal;
        CardBus bus;
    };
    // Rows that differ in one input show what decides. USB becomes cfExpress only with a solid
    // state of yes, so unknown counts as a plain usb reader. SATA is internal or unknown depending
    // on the internal flag alone, and "SD" stays sd even when flagged internal.
    const Case cases[] = {
        {"Secure Digital", SolidState::unknown, false, CardBus::sd},
        {"SD", SolidState::yes, true, CardBus::sd},
        {"USB", SolidState::yes, false, CardBus::cfExpress},
        {"USB", SolidState::no, false, CardBus::usb},
        {"USB", SolidState::unknown, false, CardBus::usb},
        {"PCI-Express", SolidState::yes, false, CardBus::cfExpress},
        {"SATA", SolidState::no, true, CardBus::internal},
        {"SATA", SolidState::no, false, CardBus::unknown},
        {"PCI-Express", SolidState::yes, true, CardBus::internal}, // internal wins over the PCI rule
        {"Thunderbolt", SolidState::unknown, false, CardBus::cfExpress},
        {"", SolidState::unknown, false, CardBus::unknown},
    };
    for (const auto& c : cases)
        EXPECT_EQ(classify_bus(c.protocol, c.solid, c.internal), c.bus) << c.protocol << " " << c.internal;
    EXPECT_EQ(workers_for(CardBus::sd), 1u);
    EXPECT_EQ(workers_for(CardBus::cfExpress), 4u);
    EXPECT_EQ(workers_for(CardBus::usb), 1u);
    EXPECT_EQ(workers_for(CardBus::internal), 4u);
    // A bus nobody could identify gets a middle value, between the single worker of sd and usb and
    // the four of cfExpress and internal.
    EXPECT_EQ(workers_for(CardBus::unknown), 2u);
}

// Records the udisks2 calls; block objects by device number, one drive for the card reader.
class RecordingUDisks final : public UDisksCaller {
public:
    // One entry per call, in call order, written as object path, space, interface, dot, method;
    // the eject tests compare these strings whole.
    std::vector<std::string> calls;
    bool can_power_off = true;
    bool ejectable = true;
    // When set, Unmount fails as Busy with this text; other methods still succeed.
    std::optional<std::string> unmount_error;
    // Keys are object paths and values are device numbers, so 8:17 of the mount table leads to
    // sdb1. The SD slot's partition is left out here and added by the test that ejects it.
    std::map<std::string, std::uint64_t> blocks = {
        {"/org/freedesktop/UDisks2/block_devices/sda2", makedev(8, 2)},
        {"/org/freedesktop/UDisks2/block_devices/sdb1", makedev(8, 17)},
    };
    static constexpr const char* kDrive = "/org/freedesktop/UDisks2/drives/Card_Reader_0001";

    Result<std::vector<std::string>, platform::EjectError> block_devices() override {
        std::vector<std::string> out;
        for (const auto& [k, v] : blocks)
            out.push_back(k);
        return out;
    }
    Result<std::uint64_t, platform::EjectError> device_number(const std::string& block) override {
        // at() throws for an unknown block, so callers must pass a path that block_devices()
        // returned.
        return blocks.at(block);
    }
    Result<std::string, platform::EjectError> drive_of(const std::string& block) override {
        // Blocks other than sdb1 answer "/", the object path udisks2 uses for a block without a
        // drive.
        return block.ends_with("sdb1") ? std::string(kDrive) : std::string("/");
    }
    Result<bool, platform::EjectError> drive_flag(const std::string&, const std::string& property) override {
        // Any property other than CanPowerOff is answered with the ejectable flag.
        return property == "CanPowerOff" ? can_power_off : ejectable;
    }
    Result<void, platform::EjectError> call(const std::string& object, const std::string& interface,
                                            const std::string& method) override {
        // Recorded before the failure is decided, so a refused Unmount still shows up in the list.
        calls.push_back(object + " " + interface + "." + method);
        if (method == "Unmount" && unmount_error)
            return fail(platform::EjectError{platform::EjectKind::Busy, *unmount_error});
        return {};
    }
};

// A fake system: a mount table naming folders of a temporary tree, a sysfs tree with a USB card
// reader (sdb), an SD slot (mmcblk0), an NVMe disk and the SATA system disk, and a probe with
// the FAT serials and labels.
class CardVolume : public ::testing::Test {
protected:
    // Declared first because the paths below are initialised from it, and members are initialised
    // in declaration order.
    TempDir dir{"kesta-vol"};
    fs::path sys = dir / "sys";
    fs::path media = dir / "media" / "u";
    fs::path run_media = dir / "run" / "media" / "u";
    fs::path eos = media / "EOS_DIGITAL";
    fs::path card_a = run_media / "CARD A";
    fs::path fast = dir / "mnt" / "fast";
    // Empty means the mount table cannot be read. Tests may change it after the volumes object is
    // built, since the reader looks it up when called.
    std::optional<std::string> mountinfo;
    // Shared with the volumes object, so a test can set the answers beforehand and inspect the
    // calls afterwards.
    std::shared_ptr<RecordingUDisks> udisks = std::make_shared<RecordingUDisks>();

    void SetUp() override {
        for (const auto& p : {eos / "DCIM", card_a / "PRIVATE" / "M4ROOT", fast})
            mkdirs(p);
        const std::string d = dir.path().string();
        // Lines follow the mountinfo layout: the third field is major:minor, the fifth the mount
        // point, and the type and source come after a lone hyphen. The tmpfs line has no "shared"
        // field before that hyphen, so the hyphen cannot be found by counting fields. A space in a
        // mount point is written as the octal escape \040, and the last line must simply be
        // skipped.
        mountinfo = "22 1 8:2 / / rw,relatime shared:1 - ext4 /dev/sda2 rw\n"
                    "98 22 8:17 / " +
                    eos.string() +
                    " rw,nosuid,nodev shared:50 - vfat /dev/sdb1 rw,uid=1000\n"
                    "99 22 179:1 / " +
                    d +
                    "/run/media/u/CARD\\040A rw,nosuid shared:51 - exfat /dev/mmcblk0p1 rw\n"
                    "100 22 259:1 / " +
                    fast.string() +
                    " rw shared:52 - ext4 /dev/nvme0n1p1 rw\n"
                    "101 22 0:45 / " +
                    d +
                    "/tmpfs rw - tmpfs tmpfs rw\n"
                    "this line is not a mount\n";
        mkdirs(dir / "tmpfs");
        const fs::path pci = sys / "devices" / "pci0000:00";
        const fs::path usb = pci / "0000:00:14.0" / "usb2" / "2-1";
        // The speed sits on the USB device folder, several levels above the disk, so it has to be
        // found by walking up from sdb.
        write_text(usb / "speed", "5000\n");
        // Disk and partition sizes differ on purpose: a total taken from the whole disk (62333952
        // sectors) would not match the partition's 62331904.
        disk(usb / "2-1:1.0" / "host6" / "target6:0:0" / "6:0:0:0" / "block" / "sdb", "sdb1", 8, 17, "1", "1",
             "62333952", "62331904");
        disk(pci / "0000:00:1a.0" / "mmc_host" / "mmc0" / "mmc0:aaaa" / "block" / "mmcblk0", "mmcblk0p1", 179,
             1, "0", "0", "2000", "1000");
        disk(pci / "0000:00:1d.0" / "0000:03:00.0" / "nvme" / "nvme0" / "nvme0n1", "nvme0n1p1", 259, 1, "0",
             "0", "4000", "3000");
        disk(pci / "0000:00:17.0" / "ata1" / "host0" / "target0:0:0" / "0:0:0:0" / "block" / "sda", "sda2", 8,
             2, "1", "0", "9000", "8000");
    }

    // Lays out one disk with one partition as sysfs does. The rotational and removable flags
    // belong to the whole disk, the device numbers to the partition, and a major:minor link leads
    // to the partition, whose parent folder is the disk. Each call needs its own major:minor pair,
    // because creating a link that already exists throws.
    void disk(const fs::path& whole, const std::string& part, unsigned major, unsigned minor,
              const char* rotational, const char* removable, const char* disk_size, const char* part_size) {
        write_text(whole / "queue" / "rotational", std::string(rotational) + "\n");
        write_text(whole / "removable", std::string(removable) + "\n");
        write_text(whole / "size", std::string(disk_size) + "\n");
        write_text(whole / part / "uevent", "MAJOR=" + std::to_string(major) +
                                                "\nMINOR=" + std::to_string(minor) + "\nDEVNAME=" + part +
                                                "\nDEVTYPE=partition\n");
        write_text(whole / part / "size", std::string(part_size) + "\n");
        write_text(whole / part / "partition", "1\n");
        mkdirs(sys / "dev" / "block");
        // The target is relative to the folder holding the link, as in the real sysfs, so it
        // resolves inside the temporary tree.
        fs::create_directory_symlink(fs::relative(whole / part, sys / "dev" / "block"),
                                     sys / "dev" / "block" /
                                         (std::to_string(major) + ":" + std::to_string(minor)));
    }

    // Builds a new object over the fixture's current state. The mount table reader captures this
    // fixture, so the result must not outlive the test.
    LinuxCardVolumes linux_volumes() {
        platform::VolumeSystem vs;
        vs.read_mountinfo = [this] { return mountinfo; };
        vs.probe = [](std::string_view, unsigned major,
                      unsigned minor) -> std::optional<platform::DeviceIds> {
            // The serial is given in upper case while the facts are expected in lower case. The SD
            // card has a serial but an empty label, and the other devices have neither, which
            // covers the fallbacks for name and uuid.
            if (major == 8 && minor == 17)
                return platform::DeviceIds{"3A2F-11C9", "EOS_DIGITAL"};
            if (major == 179)
                return platform::DeviceIds{"1234-ABCD", ""};
            return std::nullopt;
        };
        vs.host_name = [] { return std::string("studio"); };
        return LinuxCardVolumes(vs, {media, run_media}, sys, udisks);
    }
};

TEST_F(CardVolume, FactsOfEachDiskFromSysfsAndTheProbe) {
    auto volumes = linux_volumes();

    // Asked about a folder inside the card, so the facts must come from the mount that holds it.
    const VolumeFacts card = volume_info(eos / "DCIM", volumes);
    EXPECT_EQ(card.name, "EOS_DIGITAL");
    EXPECT_EQ(card.uuid, "3a2f-11c9");
    EXPECT_EQ(card.protocol, "USB");
    EXPECT_EQ(card.solid_state, SolidState::no);
    EXPECT_TRUE(card.removable);
    EXPECT_FALSE(card.internal);
    // sysfs counts in 512-byte sectors, so 62331904 sectors make 31913934848 bytes.
    EXPECT_EQ(card.total_size, 62331904ull * 512);
    EXPECT_EQ(card.device, "sdb1");
    EXPECT_EQ(card.bus, CardBus::usb);

    const VolumeFacts sd = volume_info(card_a, volumes);
    EXPECT_EQ(sd.name, "CARD A"); // no label: the mount point's last component
    EXPECT_EQ(sd.uuid, "1234-abcd");
    EXPECT_EQ(sd.protocol, "Secure Digital");
    EXPECT_TRUE(sd.removable) << "an MMC host holds removable media even when the disk says 0";
    EXPECT_EQ(sd.bus, CardBus::sd);
    EXPECT_EQ(sd.device, "mmcblk0p1");
    EXPECT_EQ(sd.usb_link_mbps, std::nullopt);

    const VolumeFacts nvme = volume_info(fast, volumes);
    EXPECT_EQ(nvme.protocol, "PCI-Express");
    EXPECT_EQ(nvme.solid_state, SolidState::yes);
    EXPECT_TRUE(nvme.internal);
    EXPECT_EQ(nvme.bus, CardBus::internal);
    // The probe knows nothing about 259:1, and that leaves the uuid unset without harming the
    // facts read from sysfs.
    EXPECT_EQ(nvme.uuid, std::nullopt);

    // Anything else lies on the root file system: the SATA disk, named after the host.
    const VolumeFacts system = volume_info(dir.path(), volumes);
    EXPECT_EQ(system.name, "studio");
    EXPECT_EQ(system.protocol, "SATA");
    EXPECT_EQ(system.solid_state, SolidState::no);
    EXPECT_TRUE(system.internal);
    EXPECT_EQ(system.device, "sda2");
    EXPECT_EQ(system.bus, CardBus::internal);

    // A mount without a block device learns only its name.
    const VolumeFacts tmp = volume_info(dir / "tmpfs", volumes);
    EXPECT_EQ(tmp.name, "tmpfs");
    EXPECT_EQ(tmp.device, std::nullopt);
    EXPECT_EQ(tmp.total_size, std::nullopt);
    EXPECT_EQ(tmp.protocol, "");
    EXPECT_EQ(tmp.bus, CardBus::unknown);
}

TEST_F(CardVolume, WhatCannotBeLearntStaysAtTheDefaults) {
    // With no mount table there is no device to look up, so every fact keeps its default, and the
    // default bus gives two workers.
    mountinfo.reset();
    auto volumes = linux_volumes();
    EXPECT_EQ(volume_info(eos, volumes), VolumeFacts{});
    EXPECT_EQ(volume_info(dir / "missing", linux_volumes()), VolumeFacts{});
    EXPECT_EQ(workers_for(VolumeFacts{}.bus), 2u);
}

TEST_F(CardVolume, MountPointIsTheLongestMountHoldingTheResolvedPath) {
    auto volumes = linux_volumes();
    EXPECT_EQ(mount_point(eos / "DCIM", volumes), eos.string());
    // The path goes up and down again through "..", and still belongs to the card's mount.
    EXPECT_EQ(mount_point(card_a / "PRIVATE" / ".." / "PRIVATE", volumes), card_a.string());
    fs::create_directory_symlink(eos / "DCIM", dir / "to_dcim");
    EXPECT_EQ(mount_point(dir / "to_dcim", volumes), eos.string()) << "links are resolved first";
    // The temporary folder itself is not a mount point, so the shortest entry, the root mount, is
    // the one that holds it.
    EXPECT_EQ(mount_point(dir.path(), volumes), "/");
    EXPECT_EQ(mount_point(dir / "missing", volumes), std::nullopt);
    // The explicit length 6 keeps the NUL byte and the x behind it. Cut at the NUL, the path would
    // be /tmp and would wrongly get an answer.
    EXPECT_EQ(mount_point(fs::path(std::string("/tmp\0x", 6)), volumes), std::nullopt);
}

TEST_F(CardVolume, EjectRefusesPathsThatAreNotCardMountPointsBeforeAskingTheSystem) {
    auto volumes = linux_volumes();
    // In turn: a folder inside a card, a mount outside the media roots, a media root that is not
    // itself a mount, and a path that does not exist.
    for (const fs::path& p : {eos / "DCIM", fast, media, dir / "elsewhere"}) {
        auto r = eject(p, volumes);
        ASSERT_FALSE(r) << p;
        EXPECT_EQ(r.error().text, "not a mounted card");
    }
    EXPECT_TRUE(udisks->calls.empty());

    // The same refusal has to hold for the scripted volumes, so the check does not depend on the
    // Linux implementation.
    FakeCardVolumes fake({media});
    fake.set(eos, {});
    auto r = eject(eos / "DCIM", fake);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text, "not a mounted card");
    EXPECT_TRUE(fake.eject_calls().empty());
    EXPECT_TRUE(eject(eos, fake));
    EXPECT_EQ(fake.eject_calls(), std::vector<std::string>{eos.string()});
    EXPECT_FALSE(is_card_mount_point(eos, fake)) << "ejected: no longer mounted";
    // The successful eject took the card out of the table; without entering it again the next
    // eject would be refused before reaching the scripted failure.
    fake.set(eos, {});
    fake.fail_eject("Device is busy", platform::EjectKind::Busy);
    EXPECT_EQ(eject(eos, fake).error(), (platform::EjectError{platform::EjectKind::Busy, "Device is busy"}));
}

TEST_F(CardVolume, EjectUnmountsTheBlockOfTheMountsDeviceThenPowersItsDriveOff) {
    const std::string block = "/org/freedesktop/UDisks2/block_devices/sdb1";
    const std::string drive = RecordingUDisks::kDrive;
    struct Case {
        bool can_power_off, ejectable;
        std::optional<std::string> unmount_error;
        std::vector<std::string> calls;
    };
    const std::string unmount = block + " org.freedesktop.UDisks2.Filesystem.Unmount";
    // PowerOff is preferred, Eject is used when the drive cannot power off, and with neither the
    // unmount alone is a success. In the last row the drive could power off, but a failed unmount
    // must stop the sequence there.
    const Case cases[] = {
        {true, true, std::nullopt, {unmount, drive + " org.freedesktop.UDisks2.Drive.PowerOff"}},
        {false, true, std::nullopt, {unmount, drive + " org.freedesktop.UDisks2.Drive.Eject"}},
        {false, false, std::nullopt, {unmount}},
        {true, true, "Error unmounting /dev/sdb1: target is busy", {unmount}},
    };
    for (const auto& c : cases) {
        // One recorder serves all the rows, so calls left from the row before would spoil the
        // comparison.
        udisks->calls.clear();
        udisks->can_power_off = c.can_power_off;
        udisks->ejectable = c.ejectable;
        udisks->unmount_error = c.unmount_error;
        auto volumes = linux_volumes();
        // The path as the card list gives it, and with a trailing slash.
        auto r = eject(fs::path(eos.string() + "/"), volumes);
        EXPECT_EQ(udisks->calls, c.calls);
        if (c.unmount_error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().text, *c.unmount_error);
        } else {
            EXPECT_TRUE(r);
        }
    }
    // The card mounted under a name with a space, as the mount table escapes it.
    udisks->calls.clear();
    // The last row left its unmount error set, and this eject is expected to succeed.
    udisks->unmount_error.reset();
    // The number matches 179:1 in the mount table, which is how the block is found for the card.
    udisks->blocks["/org/freedesktop/UDisks2/block_devices/mmcblk0p1"] = makedev(179, 1);
    auto volumes = linux_volumes();
    EXPECT_TRUE(eject(card_a, volumes));
    ASSERT_FALSE(udisks->calls.empty());
    EXPECT_EQ(udisks->calls[0],
              "/org/freedesktop/UDisks2/block_devices/mmcblk0p1 org.freedesktop.UDisks2.Filesystem.Unmount");
}

TEST_F(CardVolume, ListsTheCardsOfTheMountTable) {
    auto volumes = linux_volumes();
    // Both layouts are found, one under each media root, and media sorts before run. The disk at
    // mnt/fast, the tmpfs and the root mount are left out.
    EXPECT_EQ(list_cards(volumes), (std::vector<std::string>{eos.string(), card_a.string()}));
}

TEST_F(CardVolume, UsbSpeedOnlyForUsbAndCfExpressBuses) {
    // Kept separate from the bus table: the link speed comes from the nearest USB device above.
    auto volumes = linux_volumes();
    EXPECT_EQ(volume_info(eos, volumes).usb_link_mbps, 5000u);
    EXPECT_EQ(volumes.facts(card_a).usb_link_mbps, std::nullopt);
}

class UsbSpeed : public CardVolume {};

TEST_F(UsbSpeed, SpeedFileInMbitPerSecondWithFractionsDropped) {
    // The same file SetUp wrote, so each write here replaces the 5000 that the other tests see.
    const fs::path speed = sys / "devices" / "pci0000:00" / "0000:00:14.0" / "usb2" / "2-1" / "speed";
    struct Case {
        const char* text;
        std::optional<std::uint32_t> mbps;
    };
    // A fraction is cut off, not rounded, so 1.5 becomes 1. Text that is no number, or an empty
    // file, leaves the speed unset while the bus is still usb.
    const Case cases[] = {{"5000\n", 5000},  {"1.5\n", 1},       {"12\n", 12},
                          {"480\n", 480},    {"20000\n", 20000}, {"fast\n", std::nullopt},
                          {"", std::nullopt}};
    for (const auto& c : cases) {
        write_text(speed, c.text);
        auto volumes = linux_volumes();
        const VolumeFacts v = volume_info(eos, volumes);
        EXPECT_EQ(v.usb_link_mbps, c.mbps) << c.text;
        EXPECT_EQ(v.bus, CardBus::usb);
    }
    // A solid-state disk on USB is a cfExpress-class reader and keeps its speed too.
    write_text(speed, "10000\n");
    // Turning the rotational flag to 0 makes the disk solid state, which moves the same USB reader
    // from usb to cfExpress.
    write_text(sys / "devices" / "pci0000:00" / "0000:00:14.0" / "usb2" / "2-1" / "2-1:1.0" / "host6" /
                   "target6:0:0" / "6:0:0:0" / "block" / "sdb" / "queue" / "rotational",
               "0\n");
    auto volumes = linux_volumes();
    const VolumeFacts v = volume_info(eos, volumes);
    EXPECT_EQ(v.bus, CardBus::cfExpress);
    EXPECT_EQ(v.usb_link_mbps, 10000u);
}

} // namespace
} // namespace kesta::ingest::card

namespace kesta::ingest::card {
namespace {

// The real udisks2 caller: without udisks2 (or without a system bus) eject answers the D-Bus
// error's text, trimmed, and never claims success for a device the system does not have.
TEST_F(CardVolume, SystemUDisksFailuresAnswerTheirMessage) {
    // Built by hand because linux_volumes() would plug in the recorder; the mount table and sysfs
    // tree stay made up, and only the udisks2 side is real.
    platform::VolumeSystem vs;
    vs.read_mountinfo = [this] { return mountinfo; };
    vs.probe = [](std::string_view, unsigned, unsigned) { return std::optional<platform::DeviceIds>(); };
    vs.host_name = [] { return std::string("studio"); };
    LinuxCardVolumes volumes(vs, {media, run_media}, sys, platform::system_udisks());
    auto r = eject(eos, volumes);
    ASSERT_FALSE(r);
    const std::string& text = r.error().text;
    EXPECT_FALSE(text.empty());
    EXPECT_EQ(text, std::string(utf8::trim(text)));
    // GLib puts this prefix before errors that came over D-Bus; it must be stripped before the
    // text is shown.
    EXPECT_EQ(text.find("GDBus.Error"), std::string::npos) << text;
    // Without a system bus there is nobody to ask: that is a kind of its own, worded by the page.
    std::error_code ec;
    // The error_code overload does not throw and answers false if the path cannot be examined.
    if (!fs::exists("/run/dbus/system_bus_socket", ec)) {
        EXPECT_EQ(r.error().kind, platform::EjectKind::NoService) << text;
    }
    RecordProperty("eject_error", text);
}

TEST_F(CardVolume, TheRealSystemAnswersWithoutFailing) {
    // Whatever this machine has mounted: the calls answer, and a folder gets a bus.
    (void)list_cards();
    const VolumeFacts v = volume_info(dir.path());
    // Works as a range check only as long as unknown has the highest value in the enum.
    EXPECT_LE(static_cast<int>(v.bus), static_cast<int>(CardBus::unknown));
    EXPECT_TRUE(mount_point(dir.path()).has_value());
    const auto roots = platform::user_media_roots();
    // Asserted, not just expected, because the next lines index both entries.
    ASSERT_EQ(roots.size(), 2u);
    EXPECT_EQ(roots[0].parent_path(), "/media");
    EXPECT_EQ(roots[1].parent_path(), "/run/media");
}

} // namespace
} // namespace kesta::ingest::card
