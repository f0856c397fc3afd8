/*
 * Checks how the pack is listed, measured and removed, on temporary folders filled with files of
 * chosen lengths. The expected sizes come from the listing itself, so a test pack with other sizes
 * needs no new numbers here. Calls that take only a folder work from the built-in manifest; the
 * `_for` variants are handed a manifest and a platform name, which lets a test pass an altered
 * copy, a failed parse or a platform without a runtime. Removal is also checked when the system
 * refuses to delete a file.
 */
#include "kesta/base/testing/paths.hpp"
#include "kesta/cull/pack.hpp"

#include "kesta/base/json.hpp"
#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numeric>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace kesta::cull;
using namespace kesta::cull::pack;
using kesta::Result;

// The order counts: tests pick files by position, and the list of missing files is compared with
// this one element by element. The runtime library comes last.
const std::vector<std::string> kPackOrder = {
    "face_detection_yunet_2023mar.onnx",
    "face_landmarks_detector_Nx3x256x256.onnx",
    "face_blendshapes_v2.onnx",
    "clip-vit-b32-vision-int8.onnx",
    "charm_para_int8.onnx",
    "charm_dinov2_small_pos.npy",
    "libonnxruntime.so.1",
};

// Gives a reference to the built-in manifest; tests that alter it first take a copy with `auto m`.
const ml::manifest::Manifest& test_pack() {
    const auto& m = ml::manifest::manifest();
    EXPECT_TRUE(m) << m.error();
    return *m;
}

// ASSERT macros need a void function, so a failed listing is reported with EXPECT and comes back
// as an empty list.
std::vector<PackFile> listed() {
    auto list = files();
    EXPECT_TRUE(list) << list.error().display();
    return list ? *list : std::vector<PackFile>{};
}

// A file of this length; the content is nothing the pack looks at.
void make_file(const fs::path& path, std::uint64_t length) {
    // One byte creates the file, then resizing pads it with zeros or cuts it: length 5 gives 'x'
    // and four zero bytes. The stream is closed before the resize, so no late write can change the
    // length.
    std::ofstream(path, std::ios::binary).put('x');
    fs::resize_file(path, length);
}

// The field is a pointer to member, so one helper adds up either the packed or the unpacked sizes.
// The typed zero keeps the running total in 64 bits; a plain 0 would make it an int.
std::uint64_t sum(const std::vector<PackFile>& list, std::uint64_t PackFile::* field) {
    return std::accumulate(list.begin(), list.end(), std::uint64_t{0},
                           [&](std::uint64_t a, const PackFile& f) { return a + f.*field; });
}

TEST(PackManifestFiles, ModelsInOrderThenTheRuntime) {
#if defined(__x86_64__)
    EXPECT_EQ(platform_key(), "linux-x64");
#elif defined(__aarch64__)
    EXPECT_EQ(platform_key(), "linux-arm64");
    GTEST_SKIP() << "the test pack, like the release, has no arm64 runtime";
#endif
    const auto list = listed();
    // Fatal, because the loop indexes both lists with the same counter.
    ASSERT_EQ(list.size(), kPackOrder.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ(list[i].file, kPackOrder[i]);
        // With seven files only i = 6 satisfies i + 1 == 7, so exactly the last one must be marked
        // as the runtime.
        EXPECT_EQ(list[i].runtime, i + 1 == list.size()) << list[i].file;
        EXPECT_GT(list[i].gz_size, 0u) << list[i].file;
    }
    // The packing step measured the tiny models themselves.
    EXPECT_EQ(list[0].size, fs::file_size(fs::path(KESTA_CULL_TEST_PACK) / "files" / kPackOrder[0]));
    EXPECT_EQ(pack_name().value(), "cull-2");
}

TEST(PackManifestFiles, EntryConversion) {
    // Only the packed size is given; the second field stays empty and the conversion below still
    // succeeds.
    const ml::manifest::GzEntry gz{7, {}};
    // 64 hex digits in upper case: they are accepted as well, and the first pair "AB" becomes the
    // byte 0xab.
    const std::string upper = "ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789ABCDEF0123456789";
    auto ok = PackFile::from_entry("a.onnx", upper, 3, gz, true);
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->sha256.bytes[0], 0xab);
    EXPECT_EQ(ok->gz_size, 7u);
    EXPECT_TRUE(ok->runtime);
    const std::string incomplete = "manifest entry a.onnx incomplete (run scripts/cull-pack.py)";
    // The hash and size are fine here; the absent gz part alone makes the entry incomplete.
    EXPECT_EQ(PackFile::from_entry("a.onnx", upper, 3, std::nullopt, false).error().display(), incomplete);
    // Nothing at all, one digit short, and the right length with a last character that is not a
    // hex digit.
    for (const std::string& bad : {std::string(""), std::string(63, 'a'), std::string(63, 'a') + "z"}) {
        auto e = PackFile::from_entry("a.onnx", bad, 3, gz, false);
        ASSERT_FALSE(e) << bad;
        EXPECT_EQ(e.error().display(), incomplete);
        EXPECT_EQ(e.error().kind, PackError::Kind::Incomplete);
        EXPECT_EQ(e.error().code(), "cull-unsupported");
    }
    // The first entry that does not convert ends the listing.
    auto m = test_pack();
    m.models[1].gz.reset();
    // A second broken entry further down: the error must still name the one at index 1.
    m.models[3].sha256.clear();
    EXPECT_EQ(
        files_for(m, "linux-x64").error().display(),
        "manifest entry face_landmarks_detector_Nx3x256x256.onnx incomplete (run scripts/cull-pack.py)");
}

TEST(PackManifestFiles, UnreadableManifestFailsEveryOperation) {
    // Holds an error where the manifest would be, as after a failed parse. The four calls below
    // must pass it on rather than report an unsupported computer.
    const ml::manifest::Kept kept =
        kesta::fail(std::string("invalid embedded models-manifest.json: x at line 1 column 2"));
    const std::string text =
        "onnx runtime error: invalid embedded models-manifest.json: x at line 1 column 2";
    kesta::TempDir dir;
    const PackError errors[] = {
        files_for(kept, "linux-x64").error(),
        pack_name_in(kept).error(),
        status_for(kept, "linux-x64", dir.path()).error(),
        remove_for(kept, "linux-x64", dir.path()).error(),
    };
    for (const auto& e : errors) {
        EXPECT_EQ(e.kind, PackError::Kind::Other);
        EXPECT_EQ(e.display(), text);
        EXPECT_EQ(e.code(), "cull-pack-failed");
    }
}

TEST(PackStatus, NoRuntimeForThisComputer) {
    kesta::TempDir dir;
    // A file with a pack name, there to show that removal leaves it alone on this platform.
    make_file(dir / kPackOrder[0], 1);
    auto list = files_for(test_pack(), "linux-riscv64");
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().kind, PackError::Kind::Unsupported);
    EXPECT_TRUE(list.error().display().ends_with("(linux-riscv64)")) << list.error().display();

    // Listing fails for such a platform, but status succeeds and carries the answer in its value,
    // so a caller can show it without handling an error.
    auto s = status_for(test_pack(), "linux-riscv64", dir.path());
    ASSERT_TRUE(s);
    EXPECT_EQ(*s, PackStatus::unsupported("cull-2"));
    EXPECT_EQ(remove_for(test_pack(), "linux-riscv64", dir.path()).value(), 0u);
    EXPECT_TRUE(fs::exists(dir / kPackOrder[0]));
}

// A build whose manifest does not describe a file yet has no pack to offer, whatever the folder
// holds: told apart from a computer without a runtime by `incomplete`.
TEST(PackStatus, IncompleteManifestHasNoPack) {
    kesta::TempDir dir;
    for (const auto& f : kPackOrder)
        make_file(dir / f, 1);
    auto m = test_pack();
    // Just one entry loses its gz part; the models stay complete, yet that is enough to withdraw
    // the whole pack.
    m.runtimes.back().gz.reset();
    auto s = status_for(m, "linux-x64", dir.path());
    ASSERT_TRUE(s) << s.error().display();
    PackStatus want = PackStatus::unsupported("cull-2");
    want.incomplete = true;
    EXPECT_EQ(*s, want);
    // Removal works from the listing, and with none to go by it frees nothing, although files with
    // the pack's names are in the folder.
    EXPECT_EQ(remove_for(m, "linux-x64", dir.path()).value(), 0u);
    EXPECT_TRUE(fs::exists(dir / kPackOrder[0]));
    EXPECT_FALSE(status_for(test_pack(), "linux-riscv64", dir.path())->incomplete);
}

TEST(PackStatus, EmptyOrAbsentFolder) {
    const auto list = listed();
    kesta::TempDir dir;
    // A folder that does not exist counts as an empty one, not as a failure.
    for (const fs::path& folder : {dir.path(), dir / "absent"}) {
        auto s = pack::status(folder);
        ASSERT_TRUE(s) << s.error().display();
        EXPECT_EQ(s->pack, "cull-2");
        EXPECT_TRUE(s->supported);
        EXPECT_FALSE(s->ready);
        EXPECT_EQ(s->missing, kPackOrder);
        // The download is counted in packed bytes, the space on disk in unpacked ones.
        EXPECT_EQ(s->download_bytes, sum(list, &PackFile::gz_size));
        EXPECT_EQ(s->disk_bytes, sum(list, &PackFile::size));
        EXPECT_EQ(s->installed_bytes, 0u);
    }
}

TEST(PackStatus, PresenceAndLengthOnly) {
    const auto list = listed();
    kesta::TempDir dir, elsewhere;
    // Every file but the ones below is present with the right length and content that is not theirs.
    for (const auto& f : list)
        make_file(dir / f.file, f.size);
    fs::remove(dir / list[1].file);
    make_file(dir / list[1].file, list[1].size + 1); // wrong length
    // The plain file has to go first: neither a directory nor a link can be created under a name
    // already in use.
    fs::remove(dir / list[2].file);
    fs::create_directory(dir / list[2].file); // a directory in its place
    fs::remove(dir / list[3].file);
    make_file(elsewhere / "target", list[3].size);
    fs::create_symlink(elsewhere / "target", dir / list[3].file); // a link to the right length
    fs::remove(dir / list[4].file);
    // It has the full length of the finished file, so only the name tells the two apart.
    make_file(dir / (list[4].file + ".part"), list[4].size); // a download in progress
    fs::remove(dir / list[5].file);
    fs::create_symlink(dir / "nowhere", dir / list[5].file); // a dangling link

    auto s = pack::status(dir.path());
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_FALSE(s->ready);
    // Index 3 is not in the list: the link is followed, and its target has the right length.
    const std::vector<std::string> missing = {list[1].file, list[2].file, list[4].file, list[5].file};
    EXPECT_EQ(s->missing, missing);
    EXPECT_EQ(s->download_bytes, list[1].gz_size + list[2].gz_size + list[4].gz_size + list[5].gz_size);
    // Only files that pass the check count. The one at index 1 is a byte too long and adds
    // nothing, though it takes up space.
    EXPECT_EQ(s->installed_bytes, list[0].size + list[3].size + list[6].size);
    // The need for disk space covers the whole pack, whatever is already there.
    EXPECT_EQ(s->disk_bytes, sum(list, &PackFile::size));

    // Written with its keys in the record's order.
    auto text = kesta::json::to_json(PackStatus{"cull-2", true, false, {"a"}, 1, 2, 3});
    // The three sizes differ, so two swapped fields would show. `incomplete` is not given above
    // and is written as false.
    EXPECT_EQ(text.value(), R"({"pack":"cull-2","supported":true,"ready":false,"missing":["a"],)"
                            R"("downloadBytes":1,"diskBytes":2,"installedBytes":3,"incomplete":false})");
}

TEST(PackStatus, CompletePackIsReady) {
    const auto list = listed();
    kesta::TempDir dir;
    for (const auto& f : list)
        make_file(dir / f.file, f.size);
    auto s = pack::status(dir.path());
    ASSERT_TRUE(s) << s.error().display();
    EXPECT_TRUE(s->ready);
    EXPECT_TRUE(s->missing.empty());
    EXPECT_EQ(s->download_bytes, 0u);
    EXPECT_EQ(s->installed_bytes, s->disk_bytes);
}

TEST(PackRemove, DeletesPackFilesAndLeftovers) {
    const auto list = listed();
    kesta::TempDir dir, elsewhere;
    make_file(dir / list[0].file, list[0].size);
    make_file(dir / (list[0].file + ".part"), 5);
    make_file(dir / (list[1].file + ".part"), 11); // a leftover without its finished file
    make_file(elsewhere / "target", 13);
    // The link is to be deleted, and the 13 bytes of its target count as freed even though the
    // target stays.
    fs::create_symlink(elsewhere / "target", dir / list[2].file);
    // A directory under a pack name is neither deleted nor counted.
    fs::create_directory(dir / list[3].file);
    make_file(dir / ".verified.json", 2);
    make_file(dir / ".verified.123.tmp", 2);
    make_file(dir / "not-ours", 2);

    auto freed = pack::remove(dir.path());
    ASSERT_TRUE(freed) << freed.error().display();
    // The finished file, the two partial downloads of 5 and 11 bytes, and the link's 13. The three
    // 2-byte files are not the pack's and are not in the total.
    EXPECT_EQ(*freed, list[0].size + 5 + 11 + 13);
    EXPECT_FALSE(fs::exists(dir / list[0].file));
    EXPECT_FALSE(fs::exists(dir / (list[0].file + ".part")));
    EXPECT_FALSE(fs::exists(dir / (list[1].file + ".part")));
    EXPECT_FALSE(fs::is_symlink(dir / list[2].file)) << "the link goes";
    EXPECT_TRUE(fs::exists(elsewhere / "target")) << "its target stays";
    EXPECT_TRUE(fs::is_directory(dir / list[3].file));
    for (const char* kept : {".verified.json", ".verified.123.tmp", "not-ours"})
        EXPECT_TRUE(fs::exists(dir / kept)) << kept;
    // The directory still holds a pack name at this point, and a second run neither fails on it
    // nor counts it.
    EXPECT_EQ(pack::remove(dir.path()).value(), 0u) << "nothing left to free";
    EXPECT_EQ(pack::remove(dir / "absent").value(), 0u);
}

// Makes deleting `file` fail: the folder read-only for a user, the file immutable for root (who
// may delete from any folder). Undone on destruction so the temporary folder can go.
class Undeletable {
public:
    // Leaves active_ false when the file cannot be opened or its file system does not take the
    // flag; the caller must ask active() before relying on the lock.
    explicit Undeletable(const fs::path& file) : file_(file) {
        if (::geteuid() != 0) {
            // Deleting a file needs write permission on its folder, not on the file. Read and
            // execute stay, so the file can still be found and measured.
            fs::permissions(file.parent_path(), fs::perms::owner_read | fs::perms::owner_exec);
            active_ = true;
            return;
        }
        const int fd = ::open(file.c_str(), O_RDONLY);
        int flags = 0;
        // The present flags are read first and written back with one bit added, so the others are
        // kept.
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            flags |= FS_IMMUTABLE_FL;
            active_ = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        // The flag belongs to the file, not to the descriptor, so it outlasts the close.
        if (fd >= 0)
            ::close(fd);
    }
    ~Undeletable() {
        if (!active_)
            return;
        // The same test as in the constructor, so the undoing takes the branch that did the
        // locking.
        if (::geteuid() != 0) {
            fs::permissions(file_.parent_path(), fs::perms::owner_all);
            return;
        }
        const int fd = ::open(file_.c_str(), O_RDONLY);
        int flags = 0;
        if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
            // Clears only the bit that was set; while it stands, even root cannot delete the file.
            flags &= ~FS_IMMUTABLE_FL;
            ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
        }
        if (fd >= 0)
            ::close(fd);
    }
    // A copy would lift the lock when it is destroyed, while the first object still counts on it.
    Undeletable(const Undeletable&) = delete;
    Undeletable& operator=(const Undeletable&) = delete;
    bool active() const { return active_; }

private:
    fs::path file_;
    bool active_ = false;
};

TEST(PackRemove, StopsAtTheFirstFailedDeletion) {
    const auto list = listed();
    kesta::TempDir dir;
    make_file(dir / list[0].file, list[0].size);
    make_file(dir / list[1].file, list[1].size);
    // Declared outside the block because it is read after the lock is gone. It starts as a
    // success, so the failure checked below can only come from remove().
    Result<std::uint64_t, PackError> freed = 0;
    {
        // The block ends the lock before the checks and before the temporary folder is cleaned up;
        // the skip below also passes through the destructor.
        Undeletable lock(dir / list[0].file);
        if (!lock.active())
            GTEST_SKIP() << "this file system cannot refuse a deletion to us";
        freed = pack::remove(dir.path());
    }
    ASSERT_FALSE(freed);
    EXPECT_EQ(freed.error().kind, PackError::Kind::Other);
    // The message carries the full path, then the system's reason with its error number.
    EXPECT_TRUE(freed.error().display().starts_with("cannot remove " + (dir / list[0].file).string() + ": "))
        << freed.error().display();
    EXPECT_NE(freed.error().display().find("(os error "), std::string::npos) << freed.error().display();
    EXPECT_TRUE(fs::exists(dir / list[1].file)) << "nothing after the failure is touched";
}

} // namespace
