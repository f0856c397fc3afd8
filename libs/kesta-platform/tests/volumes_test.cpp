/*
 * Feeds the volume code a made-up mount table and made-up device identifiers, so keys, kinds and
 * names can be compared with exact values on any machine. The text goes through parse_mountinfo,
 * find_mount picks the entry a path lies on, and describe_mount turns it into a VolumeInfo with
 * the help of a VolumeSystem, whose functions the tests replace. volume_info and folder_online are
 * tested with real temporary directories whose resolved paths are written into such a table. The
 * remaining tests touch the system itself: its own mounts, free space, a FAT image read through
 * blkid and a folder of links laid out like udev's.
 */
#include <kesta/platform/volumes.hpp>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <kesta/base/temp_dir.hpp>

namespace kp = kesta::platform;
namespace fs = std::filesystem;
using namespace std::string_literals;

namespace {

// A machine with a system disk, a card, shares of every network kind and a mount point with a
// space, as the kernel prints them.
constexpr std::string_view kMountinfo =
    "22 1 8:1 / / rw,relatime shared:1 - ext4 /dev/sda1 rw,errors=remount-ro\n"
    "23 22 0:21 / /proc rw,nosuid - proc proc rw\n"
    "45 22 8:17 / /media/u/CARD rw,nosuid,nodev shared:30 master:2 - vfat /dev/sdb1 rw,fmask=0022\n"
    "46 22 0:50 / /mnt/nas rw,relatime shared:31 - cifs //USER@NAS/Photos/ rw,vers=3.1.1\n"
    "47 22 0:51 / /mnt/nfs rw,relatime - nfs4 host:/export/photos rw\n"
    "48 22 0:52 / /mnt/dav rw,relatime - davfs https://dav.example/ rw\n"
    "49 22 0:53 / /home/u/remote rw,nosuid - fuse.sshfs u@Box.example:/srv/pics rw\n"
    "50 22 8:33 / /mnt/My\\040Photos rw,relatime - ext4 /dev/sdc1 rw\n"
    "51 22 8:49 / /run/media/u/EOS_DIGITAL rw - exfat /dev/sdd1 rw\n"
    "52 22 8:65 / /mnt/nameless rw - vfat /dev/sde1 rw\n"
    "53 22 0:60 / /mnt/win rw - smbfs //Srv/Share rw\n"
    "54 22 0:61 /sub /media rw - ext4 /dev/sdf1 rw";

// Builds a VolumeSystem that answers from memory. A device that is not in the map gives no
// identifiers at all, while 8:81 is known but has an empty uuid; the two take different routes to
// the same "dev:" key. The map is static, so the probe can use it without a capture after this
// function has returned.
kp::VolumeSystem fake_system(std::string mountinfo, std::string host = "studio-pc") {
    static const std::map<std::pair<unsigned, unsigned>, kp::DeviceIds> devices = {
        {{8, 1}, {"3F2504E0-4F89-11D3-9A0C-0305E82C3301", ""}},
        {{8, 17}, {"1A2B-3C4D", "CARD LABEL"}}, // a FAT serial as blkid prints it
        {{8, 33}, {"7c1e0a52-9b7e-4e2f-8f43-000000000001", ""}},
        {{8, 49}, {"ABCD-1234", ""}},
        {{8, 81}, {"", "DATA"}},
    };
    kp::VolumeSystem sys;
    // Each call hands out a copy of the text, so one system can be asked many times and can itself
    // be copied, as the tests do to replace a single function.
    sys.read_mountinfo = [text = std::move(mountinfo)]() -> std::optional<std::string> { return text; };
    // Only the device numbers select the answer; the source name is ignored.
    sys.probe = [](std::string_view, unsigned major, unsigned minor) -> std::optional<kp::DeviceIds> {
        const auto it = devices.find({major, minor});
        if (it == devices.end())
            return std::nullopt;
        return it->second;
    };
    sys.host_name = [host = std::move(host)] { return host; };
    return sys;
}

} // namespace

namespace kesta::platform {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// VolumeInfo; a failed comparison then shows the three fields in readable form.
void PrintTo(const VolumeInfo& v, std::ostream* os) {
    *os << "{" << v.key << ", " << v.kind << ", " << v.name << "}";
}
} // namespace kesta::platform

namespace {

// Resolves a temporary folder before its path is written into a mount table. The volume code
// compares resolved paths, so if the temporary folder were itself reached through a link, the
// unresolved spelling would match no entry but "/". On failure it answers the path as given, after
// recording the failure.
fs::path real(const fs::path& p) {
    auto r = kp::canonical_path(p);
    EXPECT_TRUE(r.has_value());
    return r ? *r : p;
}

} // namespace

TEST(VolumeMountinfo, ParsesFieldsEscapesAndOptionalTags) {
    const auto mounts = kp::parse_mountinfo(kMountinfo);
    // One entry for each line, pseudo file systems such as proc included; nothing is filtered out
    // while parsing.
    ASSERT_EQ(mounts.size(), 12u);
    EXPECT_EQ(mounts[0].major, 8u);
    EXPECT_EQ(mounts[0].minor, 1u);
    EXPECT_EQ(mounts[0].mount_point, "/");
    EXPECT_EQ(mounts[0].fstype, "ext4");
    EXPECT_EQ(mounts[0].source, "/dev/sda1");
    EXPECT_EQ(mounts[2].mount_point, "/media/u/CARD"); // two optional tags before "-"
    EXPECT_EQ(mounts[2].source, "/dev/sdb1");
    EXPECT_EQ(mounts[6].fstype, "fuse.sshfs");
    EXPECT_EQ(mounts[7].mount_point, "/mnt/My Photos");
    EXPECT_EQ(mounts[11].root, "/sub"); // the last line has no newline
}

TEST(VolumeMountinfo, DecodesEveryKernelEscapeAndSkipsMalformedLines) {
    // The kernel writes these characters as a backslash and three octal digits: \011 is a tab,
    // \012 a newline, \134 a backslash and \040 a space. Decoding must come after splitting into
    // fields, or a decoded space or newline would cut the line apart.
    const auto mounts = kp::parse_mountinfo("1 0 8:1 / /a\\011b\\012c\\134d\\040 rw - ext4 /dev/x\\040y rw\n"
                                            "garbage\n"
                                            "\n"
                                            "2 0 8:2 / /no/dash rw ext4 /dev/z rw\n"
                                            "3 0 x:2 / /bad/devno rw - ext4 /dev/z rw\n"
                                            "4 0 8:3 / relative rw - ext4 /dev/z rw\n"
                                            "5 0 8:4 / /short rw -\n"
                                            "6 0 8:5 / /trail\\04 rw - ext4 /dev/w rw\n");
    // Only the first and the last line survive. Those between lack the fields, lack the "-"
    // separator, have a major number that is not a number, a mount point that is not absolute, or
    // nothing after the separator.
    ASSERT_EQ(mounts.size(), 2u);
    EXPECT_EQ(mounts[0].mount_point, "/a\tb\nc\\d ");
    EXPECT_EQ(mounts[0].source, "/dev/x y");
    EXPECT_EQ(mounts[1].mount_point, "/trail\\04"); // an incomplete escape stays as written
}

TEST(VolumeNetworkKey, NormalisesShareAddresses) {
    struct Row {
        const char* source;
        const char* key;
        const char* name;
    };
    const Row rows[] = {
        // smb without scheme, user part, capitals and a trailing slash
        {"//USER@NAS/Photos/", "//nas/photos", "photos"},
        {"smb://USER@NAS/Photos/", "//nas/photos", "photos"},
        {"cifs://USER@NAS/Photos", "//nas/photos", "photos"},
        // a web scheme is kept, unchanged in case
        {"https://dav.example/Share/", "https://dav.example/share", "share"},
        {"HTTPS://Dav.Example/", "HTTPS://dav.example", "dav.example"},
        {"SMB://NAS/x", "SMB://nas/x", "x"},
        // nfs: host with its colon, export path without its leading slash
        {"host:/export/photos", "//host:/export/photos", "photos"},
        {"Box.example:/srv/pics/", "//box.example:/srv/pics", "pics"},
        // no slash after the host
        {"//NAS", "//nas", "nas"},
        {"NAS", "//nas", "nas"},
        // credentials never reach the key; the last at sign counts
        {"//user:secret@Host/Share", "//host/share", "share"},
        {"//a@b@NAS/x//", "//nas/x", "x"},
        {"u@box:/srv", "//box:/srv", "srv"},
        {"//NAS/ÄRCHIV/Ünter", "//nas/ärchiv/ünter", "ünter"},
        // nothing but slashes: every piece is empty, so the name is the key
        {"///", "//", "//"},
        {"", "//", "//"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.source);
        const auto key = kp::network_key(row.source);
        EXPECT_EQ(key, row.key);
        // The name is taken from the finished key, not from the source, so it is lower-cased too:
        // the last piece of "//box.example:/srv/pics" is "pics", and a share without a path is
        // named by its host.
        EXPECT_EQ(kp::network_name(key), row.name);
    }
}

TEST(VolumeNetworkKey, ExactlyTheNetworkTypesCount) {
    // The match covers the whole name and its case: "nfs4" counts, but "nfsd", "NFS" and
    // "fuse.sshfs2" do not, and neither does plain "fuse", which says nothing about what lies
    // behind it.
    for (const char* t : {"nfs", "nfs4", "cifs", "smb3", "smbfs", "afpfs", "davfs", "fuse.sshfs"})
        EXPECT_TRUE(kp::is_network_fstype(t)) << t;
    for (const char* t : {"ext4", "vfat", "fuse", "fuse.sshfs2", "NFS", "webdav", "nfsd", "", "overlay"})
        EXPECT_FALSE(kp::is_network_fstype(t)) << t;
}

TEST(VolumeDescribe, ClassifiesEveryMountOfTheTable) {
    const auto sys = fake_system(std::string(kMountinfo));
    const auto mounts = kp::parse_mountinfo(kMountinfo);
    struct Row {
        const char* path;
        kp::VolumeInfo want;
    };
    // /media stands last in the table, yet paths below /media/u/CARD must still answer the card:
    // the deepest mount point that contains the path wins, not the latest line. The order of lines
    // decides only between equal mount points.
    const Row rows[] = {
        {"/", {"uuid:3f2504e0-4f89-11d3-9a0c-0305e82c3301", "local", "studio-pc"}},
        {"/home/u/Pictures/2024", {"uuid:3f2504e0-4f89-11d3-9a0c-0305e82c3301", "local", "studio-pc"}},
        // FAT serial lower-cased; the label names the card
        {"/media/u/CARD/DCIM/100CANON", {"uuid:1a2b-3c4d", "removable", "CARD LABEL"}},
        {"/media/u/CARD", {"uuid:1a2b-3c4d", "removable", "CARD LABEL"}},
        // a sibling whose name only begins like the mount point is not on it (but /media is)
        {"/media/u/CARDX/a", {"dev:/dev/sdf1", "local", "media"}},
        {"/run/media/u/EOS_DIGITAL/DCIM", {"uuid:abcd-1234", "removable", "EOS_DIGITAL"}},
        {"/mnt/nas/2024", {"//nas/photos", "network", "photos"}},
        {"/mnt/nfs", {"//host:/export/photos", "network", "photos"}},
        {"/mnt/dav/x", {"https://dav.example", "network", "dav.example"}},
        {"/home/u/remote/a", {"//box.example:/srv/pics", "network", "pics"}},
        {"/mnt/win", {"//srv/share", "network", "share"}},
        {"/mnt/My Photos/a b", {"uuid:7c1e0a52-9b7e-4e2f-8f43-000000000001", "local", "My Photos"}},
        {"/mnt/My", {"uuid:3f2504e0-4f89-11d3-9a0c-0305e82c3301", "local", "studio-pc"}},
        // no identifier at all: the mount source
        {"/mnt/nameless/x", {"dev:/dev/sde1", "local", "nameless"}},
        {"/proc/self", {"dev:proc", "local", "proc"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        const auto* mount = kp::find_mount(mounts, row.path);
        // Stops the test here instead of following a null pointer on the next line.
        ASSERT_NE(mount, nullptr);
        EXPECT_EQ(kp::describe_mount(*mount, sys), row.want);
    }
}

TEST(VolumeDescribe, NamesOfLocalVolumes) {
    // The minor number picks the identifiers from fake_system: 81 has a label but no uuid, 1 has a
    // uuid but no label, and 99 is unknown.
    const auto entry = [](std::string mp, unsigned minor) {
        kp::MountEntry m;
        m.major = 8;
        m.minor = minor;
        m.mount_point = std::move(mp);
        m.fstype = "ext4";
        m.source = "/dev/sdz";
        return m;
    };
    // a label wins even at the root; the host name only stands in for a root without one
    EXPECT_EQ(kp::describe_mount(entry("/", 81), fake_system("")).name, "DATA");
    // A label names the volume but never identifies it: with an empty uuid the key falls back to
    // the mount source.
    EXPECT_EQ(kp::describe_mount(entry("/", 81), fake_system("")).key, "dev:/dev/sdz");
    // With neither a label nor a host name, the root is named by its mount point, so the name does
    // not end up empty.
    EXPECT_EQ(kp::describe_mount(entry("/", 1), fake_system("", "")).name, "/");
    // The name is the last piece of the mount point, with the trailing slash ignored.
    EXPECT_EQ(kp::describe_mount(entry("/data/", 1), fake_system("")).name, "data");
    // /media itself is not under /media/
    EXPECT_EQ(kp::describe_mount(entry("/media", 1), fake_system("")).kind, "local");
    // The counterpart of the case above: a folder below /run/media/ counts as removable, whatever
    // the file system; this one is ext4.
    EXPECT_EQ(kp::describe_mount(entry("/run/media/u/x", 1), fake_system("")).kind, "removable");
    // bytes that are not UTF-8 are shown with replacement characters
    const auto odd = kp::describe_mount(entry("/mnt/caf\xe9", 99), fake_system(""));
    // 0xe9 would begin a three-byte UTF-8 sequence, but the string ends there; the single bad byte
    // becomes one U+FFFD, whose UTF-8 form is ef bf bd.
    EXPECT_EQ(odd.name, "caf\xef\xbf\xbd");
}

TEST(VolumeDescribe, LaterMountOnTheSamePointShadowsTheEarlier) {
    const auto mounts = kp::parse_mountinfo("1 0 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                            "2 1 8:17 / /mnt/x rw - ext4 /dev/old rw\n"
                                            "3 1 8:33 / /mnt/x rw - ext4 /dev/new rw\n");
    // Both /mnt/x entries fit equally well and both fit better than "/". The kernel shows the
    // mount on top, which is the later line.
    const auto* m = kp::find_mount(mounts, "/mnt/x/file");
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->source, "/dev/new");
    // An empty table has not even a root entry, so callers must be ready for null.
    EXPECT_EQ(kp::find_mount({}, "/x"), nullptr);
}

TEST(VolumeInfoTest, ResolvesThePathAgainstTheMountTable) {
    kesta::TempDir tmp("kesta-vol");
    const fs::path base = real(tmp.path());
    fs::create_directories(base / "card" / "DCIM");
    fs::create_directory_symlink(base / "card", base / "link");
    // The path goes into the table unescaped, so the temporary folder's name must hold none of the
    // characters the kernel would escape, such as a space.
    const std::string table = "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                              "45 22 8:17 / " +
                              (base / "card").string() + " rw - vfat /dev/sdb1 rw\n";
    const auto sys = fake_system(table);

    const auto card = kp::volume_info(base / "card" / "DCIM", sys);
    ASSERT_TRUE(card);
    EXPECT_EQ(card->key, "uuid:1a2b-3c4d");
    // the path is resolved first, so a link into the card lies on the card
    EXPECT_EQ(kp::volume_info(base / "link" / "DCIM", sys), card);
    // The link leads to base/card, ".." goes back up to base, and "card" enters the card again.
    EXPECT_EQ(kp::volume_info(base / "link" / ".." / "card", sys), card);
    const auto outside = kp::volume_info(base, sys);
    ASSERT_TRUE(outside);
    EXPECT_EQ(outside->key, "uuid:3f2504e0-4f89-11d3-9a0c-0305e82c3301");

    // failures answer nothing
    EXPECT_FALSE(kp::volume_info(base / "missing", sys));
    // The s suffix keeps the bytes after the NUL. Cut at the NUL, the path would be /tmp, which
    // exists, and the call would answer for the wrong folder.
    EXPECT_FALSE(kp::volume_info(fs::path("/tmp\0x"s), sys));
    auto unreadable = sys;
    unreadable.read_mountinfo = [] { return std::optional<std::string>{}; };
    EXPECT_FALSE(kp::volume_info(base, unreadable));
    // The text can be read but holds no valid line, so the table is empty and no mount is found.
    EXPECT_FALSE(kp::volume_info(base, fake_system("not a mount table\n")));
}

TEST(VolumeInfoTest, RealSystemAnswersForRootAndTmp) {
    const auto root = kp::volume_info("/");
    ASSERT_TRUE(root);
    // Either form is accepted, because whether the root's device yields a uuid depends on the
    // machine and on the rights of the user running the test.
    EXPECT_TRUE(root->key.starts_with("uuid:") || root->key.starts_with("dev:")) << root->key;
    EXPECT_FALSE(root->name.empty());
    // Expects a machine whose root is not itself mounted over the network.
    EXPECT_NE(root->kind, "network");
    const auto tmp = kp::volume_info("/tmp");
    ASSERT_TRUE(tmp);
    EXPECT_FALSE(tmp->key.empty());
    EXPECT_FALSE(kp::volume_info("/no/such/path/here"));
}

TEST(VolumeFolderOnline, ListableDirectoriesOnTheExpectedVolume) {
    kesta::TempDir tmp("kesta-vol");
    const fs::path base = real(tmp.path());
    fs::create_directory(base / "dir");
    std::ofstream(base / "file") << "x";
    fs::create_directory_symlink(base / "dir", base / "dirlink");
    fs::create_symlink(base / "missing", base / "dangling");

    // Without an expected key, being online only means that the path leads to a directory that can
    // be listed; a link to one counts, a file or a dangling link does not.
    EXPECT_TRUE(kp::folder_online(base / "dir"));
    EXPECT_TRUE(kp::folder_online(base / "dirlink"));
    EXPECT_FALSE(kp::folder_online(base / "file"));
    EXPECT_FALSE(kp::folder_online(base / "missing"));
    EXPECT_FALSE(kp::folder_online(base / "dangling"));
    EXPECT_FALSE(kp::folder_online(fs::path("/tmp\0"s)));
    // An unusable path is refused with an expected key as well.
    EXPECT_FALSE(kp::folder_online(fs::path("/tmp\0"s), "dev:x"));

    // Puts base/dir on the card (8:17) and leaves base itself on the system disk (8:1), so the
    // same key fits one folder and not its parent.
    const auto sys = fake_system("22 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
                                 "45 22 8:17 / " +
                                 (base / "dir").string() + " rw - vfat /dev/sdb1 rw\n");
    EXPECT_TRUE(kp::folder_online(base / "dir", "uuid:1a2b-3c4d", sys));
    EXPECT_TRUE(kp::folder_online(base / "dir", std::nullopt, sys));
    // the folder now lies on another volume; keys compare byte for byte
    EXPECT_FALSE(kp::folder_online(base / "dir", "uuid:1A2B-3C4D", sys));
    // The folder exists and can be listed, but it lies on 8:1, whose key is another one.
    EXPECT_FALSE(kp::folder_online(base, "uuid:1a2b-3c4d", sys));
    auto unreadable = sys;
    unreadable.read_mountinfo = [] { return std::optional<std::string>{}; };
    // When the volume cannot be determined, a folder with an expected key counts as offline; the
    // next case shows that the mount table does not matter if no key is expected.
    EXPECT_FALSE(kp::folder_online(base / "dir", "uuid:1a2b-3c4d", unreadable));
    EXPECT_TRUE(kp::folder_online(base / "dir", std::nullopt, unreadable));

    // the real system agrees with its own key
    const auto info = kp::volume_info(base / "dir");
    // The key is read from the system first and then handed back, which checks that volume_info
    // and folder_online derive it in the same way.
    ASSERT_TRUE(info);
    EXPECT_TRUE(kp::folder_online(base / "dir", info->key));
}

TEST(VolumeFolderOnline, UnreadableDirectoryIsOffline) {
    kesta::TempDir tmp("kesta-vol");
    ::chmod(tmp.path().c_str(), 0711);
    // The parent was given 0711 so that another user can pass through it. Without that, the
    // unprivileged child would already fail at the parent, and the test would pass without ever
    // reaching the locked folder.
    const fs::path dir = tmp / "locked";
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0311); // searchable, not listable
    if (::geteuid() != 0) {
        EXPECT_FALSE(kp::folder_online(dir));
        return;
    }
    // root lists everything, so ask from an unprivileged child
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child leaves by _exit on every path, so the destructors and exit handlers it inherited,
    // that of `tmp` among them, run only in the parent. Its exit code carries the result: 0 for
    // offline as wanted, 1 for online, 2 if it could not change user.
    if (pid == 0) {
        // The group has to change first: once setuid has given up root, setgid would no longer be
        // permitted.
        if (::setgid(65534) != 0 || ::setuid(65534) != 0)
            ::_exit(2);
        ::_exit(kp::folder_online(dir) ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // A child ended by a signal has no exit code, so this must hold before WEXITSTATUS is read.
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 2)
        GTEST_SKIP() << "cannot drop privileges here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(VolumeCanonicalPath, ResolvesLinksDotsAndReportsErrors) {
    kesta::TempDir tmp("kesta-vol");
    const fs::path base = real(tmp.path());
    fs::create_directories(base / "a" / "b");
    fs::create_directory_symlink(base / "a" / "b", base / "l");

    // Links are followed before ".." is applied: "l" leads to a/b, ".." goes up to a, and "b/."
    // enters a/b. Striking out "l/.." as text would leave base/b, which does not exist.
    EXPECT_EQ(kp::canonical_path(base / "l" / ".." / "b" / "."), base / "a" / "b");
    const auto missing = kp::canonical_path(base / "nope");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
    // The part before the NUL, /tmp, exists, so only a check of the whole string can give this
    // error; a lookup of the C string would succeed.
    const auto nul = kp::canonical_path(fs::path("/tmp\0/x"s));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error(), std::errc::invalid_argument);
}

TEST(VolumeFreeSpace, AnswersForExistingPathsOnly) {
    kesta::TempDir tmp("kesta-vol");
    EXPECT_TRUE(kp::free_space(tmp.path()).has_value());
    EXPECT_FALSE(kp::free_space(tmp / "missing"));
    // A trailing NUL is enough to refuse the path, although /tmp itself would have an answer.
    EXPECT_FALSE(kp::free_space(fs::path("/tmp\0"s)));
}

namespace {

// A 1.44 MB FAT12 floppy image, sparse, with the given serial and boot-sector label.
fs::path write_fat12_image(const fs::path& file, std::uint32_t serial, const char (&label)[12]) {
    // Every byte not set below stays zero.
    std::vector<unsigned char> boot(512, 0);
    // FAT stores numbers with the low byte first: 512 (0x0200) is written as 00 02.
    const auto put16 = [&](std::size_t off, unsigned v) {
        boot[off] = v & 0xff;
        boot[off + 1] = (v >> 8) & 0xff;
    };
    boot[0] = 0xeb;
    boot[1] = 0x3c;
    boot[2] = 0x90;
    std::memcpy(&boot[3], "MSWIN4.1", 8);
    put16(0x0b, 512);  // bytes per sector
    boot[0x0d] = 1;    // sectors per cluster
    put16(0x0e, 1);    // reserved sectors
    boot[0x10] = 2;    // FATs
    put16(0x11, 224);  // root entries
    put16(0x13, 2880); // sectors
    boot[0x15] = 0xf0; // media
    put16(0x16, 9);    // sectors per FAT
    put16(0x18, 18);
    put16(0x1a, 2);
    boot[0x26] = 0x29; // extended boot signature
    // The serial is stored low byte first too: 0x1A2B3C4D becomes 4d 3c 2b 1a, and blkid prints it
    // as "1A2B-3C4D".
    for (int i = 0; i < 4; ++i)
        boot[0x27 + i] = (serial >> (8 * i)) & 0xff;
    // FAT labels are 11 bytes, padded with spaces and without a terminator. The parameter type
    // takes only arrays of 12, so a literal with any other number of characters does not compile;
    // the NUL is left out of the copy.
    std::memcpy(&boot[0x2b], label, 11);
    std::memcpy(&boot[0x36], "FAT12   ", 8);
    boot[510] = 0x55;
    boot[511] = 0xaa;
    // The start of a FAT repeats the media byte of the boot sector, 0xf0, followed by set bits; no
    // cluster is in use.
    std::vector<unsigned char> fat = {0xf0, 0xff, 0xff};

    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(boot.data()), boot.size());
    out.write(reinterpret_cast<const char*>(fat.data()), fat.size()); // first FAT
    // One reserved sector plus the 9 of the first FAT: the second begins at sector 10.
    out.seekp(512 * 10);
    out.write(reinterpret_cast<const char*>(fat.data()), fat.size()); // second FAT
    // the volume-label entry of the root directory, which is where blkid takes the label from
    std::vector<char> entry(32, 0);
    std::memcpy(entry.data(), label, 11);
    // The attribute bit that marks an entry as the volume label and not a file.
    entry[11] = 0x08;
    // One reserved sector and two FATs of 9 put the root directory at sector 19.
    out.seekp(512 * 19);
    out.write(entry.data(), entry.size());
    // Closing writes out the buffered bytes before the file is resized by name. The resize then
    // extends it to 2880 * 512 = 1474560 bytes, and the added part reads as zeros.
    out.close();
    fs::resize_file(file, 2880 * 512);
    return file;
}

} // namespace

TEST(VolumeBlkid, ReadsFatSerialAndLabelFromTheDevice) {
    kesta::TempDir tmp("kesta-vol");
    const auto image = write_fat12_image(tmp / "card.img", 0x1A2B3C4D, "EOS_DIGITAL");
    const auto ids = kp::blkid_read_device(image);
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->uuid, "1A2B-3C4D");
    EXPECT_EQ(ids->label, "EOS_DIGITAL");

    // the key of a card built from it is stable across reader slots
    kp::MountEntry m{8, 17, "/", "/media/u/EOS_DIGITAL", "vfat", "/dev/sdb1"};
    kp::VolumeSystem sys;
    // Reads the image whatever device it is asked for, so the made-up /dev/sdb1 in `m` is not
    // touched. The uuid comes back in capitals, and describe_mount lower-cases it for the key.
    sys.probe = [&](std::string_view, unsigned, unsigned) { return kp::blkid_read_device(image); };
    EXPECT_EQ(kp::describe_mount(m, sys), (kp::VolumeInfo{"uuid:1a2b-3c4d", "removable", "EOS_DIGITAL"}));

    // A readable file without any file system signature answers nothing, just like a missing one.
    std::ofstream(tmp / "blank.img") << std::string(4096, '\0');
    EXPECT_FALSE(kp::blkid_read_device(tmp / "blank.img"));
    EXPECT_FALSE(kp::blkid_read_device(tmp / "missing.img"));
    // anonymous devices without a /dev source have nothing to probe
    EXPECT_FALSE(kp::blkid_probe_device("tmpfs", 0, 40));
}

TEST(VolumeBlkid, UdevLinksNameTheDeviceWithoutOpeningIt) {
    kesta::TempDir tmp("kesta-vol");
    const fs::path dev = tmp / "sdb1";
    // An empty ordinary file stands in for the device: it holds no file system, so the identifiers
    // can come only from the names of the links.
    std::ofstream(dev) << "";
    std::ofstream(tmp / "sdc1") << "";
    fs::create_directories(tmp / "disk" / "by-uuid");
    fs::create_directories(tmp / "disk" / "by-label");
    // Points at the other device, so the match has to go by the link's target and not by the first
    // name found. The targets are relative to the link's own folder: two steps up from
    // disk/by-uuid is `tmp`.
    fs::create_symlink("../../sdc1", tmp / "disk" / "by-uuid" / "0000-0001");
    fs::create_symlink("../../sdb1", tmp / "disk" / "by-uuid" / "1A2B-3C4D");
    // udev writes special characters in link names as \x and two hex digits: \x20 is a space and
    // \x2f a slash, which a file name could not hold. The label has to be decoded back to "My
    // Card/A".
    fs::create_symlink("../../sdb1", tmp / "disk" / "by-label" / "My\\x20Card\\x2fA");

    const auto ids = kp::udev_device_ids(tmp / "disk", dev);
    ASSERT_TRUE(ids);
    EXPECT_EQ(ids->uuid, "1A2B-3C4D");
    EXPECT_EQ(ids->label, "My Card/A");
    EXPECT_FALSE(kp::udev_device_ids(tmp / "disk", tmp / "missing"));
    // A system without these link folders is an ordinary case and answers nothing.
    EXPECT_FALSE(kp::udev_device_ids(tmp / "nodisk", dev));
}
