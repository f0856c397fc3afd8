/*
 * Checks how Source serves byte ranges from a file: a head read at open, later chunks read on
 * demand into a limited number of slots, and embedded blocks read directly. Most tests go through
 * Mem, which shares one MemFile with the reader, so a test can inject failures or short reads and
 * count the calls made. Faults meant for the head must be set before open, because open already
 * reads. A failed read is latched in the Source: held bytes stay available through get, but new
 * reads are refused. The last tests cover the choice between local and network sizes, using a fake
 * mount table and a per-device cache.
 */
#include "kesta/decode/source.hpp"
#include "kesta/decode/volume.hpp"
#include "mem_reader.hpp"

#include "kesta/base/temp_dir.hpp"
#include "kesta/platform/volumes.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace kesta::decode {
namespace {

using testing::MemFile;
using testing::MemReader;
using testing::pattern;

constexpr std::uint64_t kHead = Source::kLocalHead;
constexpr std::uint64_t kChunk = Source::kLocalChunk;

// Keeps a second copy of the contents in bytes, so results are compared with data that the reader
// does not use. The MemFile is shared: changes to its fault settings after open still reach the
// reader.
struct Mem {
    std::shared_ptr<MemFile> file = std::make_shared<MemFile>();
    std::vector<std::uint8_t> bytes;

    explicit Mem(std::size_t size) : bytes(pattern(size)) { file->data = bytes; }

    // Zero stands for the real size. A larger claim imitates a file that shrank after its length
    // was taken.
    Result<Source, DecodeError> open(std::uint64_t claimed_len = 0) {
        return Source::from_reader(std::make_unique<MemReader>(file),
                                   claimed_len ? claimed_len : bytes.size(), kHead, kChunk);
    }
};

// The contents depend only on pattern, so a test can recompute the expected bytes without reading
// the file back.
std::string write_file(const TempDir& dir, const char* name, std::size_t size) {
    auto path = (dir / name).string();
    auto bytes = pattern(size);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
}

// Compares as many bytes as b holds; offset plus that size must not go past the end of file.
bool same(const Bytes& b, const std::vector<std::uint8_t>& file, std::uint64_t offset) {
    return std::equal(b.begin(), b.end(), file.begin() + offset);
}

TEST(Source, OpenFailsOnMissingAndEmptyFiles) {
    TempDir dir;
    auto missing = Source::open((dir / "nope.nef").string());
    ASSERT_FALSE(missing);
    EXPECT_TRUE(missing.error().is_io());
    // A missing file keeps its system error code, while an empty one opens but is reported as
    // corrupt.
    EXPECT_EQ(missing.error().io_code(), std::errc::no_such_file_or_directory);

    auto empty = Source::open(write_file(dir, "empty.nef", 0));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), DecodeError::corrupt("empty file"));
}

TEST(Source, HeadAndChunkSizesFollowTheVolumeKind) {
    TempDir dir;
    struct Case {
        std::size_t size;
        bool network;
        std::uint64_t head, chunk;
        std::size_t slots;
    };
    // A file that fits in the head needs no slots. One byte more changes that: 131073 bytes
    // locally gives 128 slots, and 4194305 on a network drops the head to 524288 with 32 slots.
    // Both budgets come to 8 MiB, as 128 x 65536 = 32 x 262144.
    const Case cases[] = {
        {131072, false, 131072, 65536, 0},   {131073, false, 131072, 65536, 128},
        {1000, false, 1000, 65536, 0},       {4194304, true, 4194304, 262144, 0},
        {4194305, true, 524288, 262144, 32},
    };
    for (const auto& c : cases) {
        // The same name is rewritten for each case; ofstream truncates by default, so the size is
        // exactly that of the case.
        auto path = write_file(dir, "f.bin", c.size);
        auto src = Source::open(path, [&](std::uint64_t, const std::string&) { return c.network; });
        ASSERT_TRUE(src) << src.error().text();
        EXPECT_EQ(src->head_len(), c.head) << c.size;
        EXPECT_EQ(src->chunk_size(), c.chunk) << c.size;
        EXPECT_EQ(src->slot_cap(), c.slots) << c.size;
        EXPECT_EQ(src->file_len(), c.size);
    }
    // The last byte of a 131,073-byte local file is chunk 0, one byte long.
    auto path = write_file(dir, "g.bin", 131073);
    auto src = Source::open(path, [](std::uint64_t, const std::string&) { return false; });
    ASSERT_TRUE(src);
    auto last = src->get(131072, 1);
    ASSERT_TRUE(last);
    EXPECT_EQ((*last)[0], pattern(131073)[131072]);
    // 131072 + 2 is one past the end. The refusal takes no further slot, so the count stays at 1.
    EXPECT_FALSE(src->get(131072, 2));
    EXPECT_EQ(src->slots_used(), 1u);
}

TEST(Source, ReadsInsideTheHeadCostNoSystemCall) {
    Mem m(kHead + 3 * kChunk);
    auto src = m.open();
    ASSERT_TRUE(src);
    // Taken after open as a baseline, so the test does not depend on how many calls the head
    // itself needed.
    int after_open = m.file->calls;
    // The last offset ends exactly at kHead, the largest range that still lies wholly inside the
    // head.
    for (std::uint64_t off : {std::uint64_t{0}, std::uint64_t{100}, kHead - 8})
        ASSERT_TRUE(src->get(off, 8));
    EXPECT_TRUE(src->bytes_at<8>(kHead - 8));
    EXPECT_EQ(m.file->calls, after_open);

    // A chunk is read once, then served from its slot.
    auto a = src->get(kHead + 10, 100);
    // Both ranges lie in chunk 0, which starts at kHead, so together they cost one read. The views
    // borrow from the slot and own nothing.
    auto b = src->get(kHead + 5000, 100);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(m.file->calls, after_open + 1);
    EXPECT_FALSE(a->owned());
    EXPECT_TRUE(same(*a, m.bytes, kHead + 10));
}

TEST(Source, GetRangesAndCopies) {
    // The 17 extra bytes make chunk 3 a short one.
    Mem m(kHead + 3 * kChunk + 17);
    auto src = m.open();
    ASSERT_TRUE(src);
    const auto len = m.bytes.size();

    auto in_head = src->get(16, 32);
    ASSERT_TRUE(in_head);
    EXPECT_FALSE(in_head->owned());
    // The same address, not just the same bytes, shows that a range inside the head is a view and
    // not a copy.
    EXPECT_EQ(in_head->data(), src->head().data() + 16);

    auto straddle = src->get(kHead - 10, 30); // head into chunk 0
    ASSERT_TRUE(straddle);
    // Ten bytes come from the head and twenty from chunk 0. They are not contiguous in memory, so
    // the result has to be an owned copy.
    EXPECT_TRUE(straddle->owned());
    EXPECT_TRUE(same(*straddle, m.bytes, kHead - 10));

    // Five bytes of chunk 0, the whole of chunk 1 and five bytes of chunk 2.
    auto spans = src->get(kHead + kChunk - 5, kChunk + 10); // chunks 0, 1 and 2
    ASSERT_TRUE(spans);
    EXPECT_TRUE(same(*spans, m.bytes, kHead + kChunk - 5));

    auto tail = src->get(len - 17, 17); // the short last chunk
    ASSERT_TRUE(tail);
    EXPECT_TRUE(same(*tail, m.bytes, len - 17));

    EXPECT_FALSE(src->get(len - 16, 17)); // one byte past the end
    EXPECT_TRUE(src->get(len, 0));
    // UINT64_MAX + 2 wraps round to 1, which would look like a valid end. The range check must not
    // rely on that sum, and the next two lines probe the same wrap.
    EXPECT_FALSE(src->get(UINT64_MAX, 2));
    EXPECT_FALSE(src->get(2, UINT64_MAX));
    EXPECT_FALSE(src->bytes_at<4>(UINT64_MAX - 1));
    EXPECT_FALSE(src->u32_be(len - 3));
}

TEST(Source, GetRefusesMoreThanOneMebibyteEvenInsideTheHead) {
    // from_bytes holds the whole block in its head, so the range is valid and only the size limit
    // can refuse the first call.
    auto bytes = pattern(2 * Source::kMaxGet);
    auto src = Source::from_bytes(bytes);
    EXPECT_FALSE(src.get(0, Source::kMaxGet + 1));
    auto whole = src.get(0, Source::kMaxGet);
    ASSERT_TRUE(whole);
    EXPECT_FALSE(whole->owned());
    EXPECT_EQ(whole->size(), Source::kMaxGet);
}

TEST(Source, ChunkBudgetIsSpentOnce) {
    // Two chunks more than the 128 slots can hold.
    Mem m(kHead + 130 * kChunk);
    auto src = m.open();
    ASSERT_TRUE(src);
    for (std::uint64_t k = 0; k < 128; ++k)
        ASSERT_TRUE(src->get(kHead + k * kChunk, 4)) << k;
    EXPECT_EQ(src->slots_used(), 128u);
    EXPECT_FALSE(src->get(kHead + 128 * kChunk, 4));    // an unread chunk
    EXPECT_TRUE(src->get(kHead + 127 * kChunk + 9, 4)); // held chunks still answer
    EXPECT_TRUE(src->get(0, 4));
    // Running out of slots refuses the range but is not a read failure, so nothing is latched.
    EXPECT_FALSE(src->failed());
}

TEST(Source, FailedChunkReadIsLatched) {
    Mem m(kHead + 4 * kChunk);
    m.file->fail_on_call = 3; // head, chunk 0, then chunk 1 fails
    auto src = m.open();
    ASSERT_TRUE(src);
    ASSERT_TRUE(src->get(kHead, 4));
    EXPECT_FALSE(src->get(kHead + kChunk, 4));
    EXPECT_TRUE(src->failed());
    int calls = m.file->calls;
    EXPECT_FALSE(src->get(kHead + 2 * kChunk, 4)); // no new reads from a failed file
    EXPECT_EQ(m.file->calls, calls);
    EXPECT_TRUE(src->get(kHead + 8, 4)); // chunk 0 is still held
    EXPECT_TRUE(src->get(100, 4));

    // get can only answer empty, so the stored error is handed out by the first read_embedded
    // after the failure. The second call gets just the general text, which makes the order of
    // these two calls matter.
    auto first = src->read_embedded(0, 16); // even a range inside the head
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), DecodeError::io(std::make_error_code(std::errc::io_error)));
    auto second = src->read_embedded(0, 16);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().text(), "io: an earlier read from this file failed");
}

TEST(Source, ShrunkFileIsReportedAsTruncated) {
    Mem m(1000);
    // Both sizes are below the head size, so the head read itself asks for 2000 bytes, finds 1000,
    // and open fails.
    auto short_head = m.open(2000); // fstat promised more than the file holds
    ASSERT_FALSE(short_head);
    EXPECT_EQ(short_head.error().text(), "io: file is shorter than expected (truncated while reading?)");

    Mem big(kHead + 2 * kChunk);
    // Here the head is complete and open succeeds. The shortfall shows only when the missing third
    // chunk is asked for.
    auto src = big.open(kHead + 3 * kChunk);
    ASSERT_TRUE(src);
    EXPECT_FALSE(src->get(kHead + 2 * kChunk + 4, 4)); // chunk 2 is gone
    auto e = src->read_embedded(0, 4);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().detail(), kTruncatedText);
}

TEST(Source, InterruptedAndShortReadsAreRepeated) {
    Mem m(kHead + kChunk);
    // Call 1 is the head read, so the interruption hits open itself. With 5000 bytes at most per
    // read, a head of 131072 bytes takes at least 27 reads.
    m.file->interrupt_on_call = 1;
    m.file->max_per_read = 5000;
    auto src = m.open();
    ASSERT_TRUE(src);
    auto c = src->get(kHead + 1, 100);
    ASSERT_TRUE(c);
    EXPECT_TRUE(same(*c, m.bytes, kHead + 1));
}

TEST(Source, ReadEmbedded) {
    Mem m(kHead + 5 * kChunk);
    auto src = m.open();
    ASSERT_TRUE(src);
    const auto len = m.bytes.size();

    auto inside = src->read_embedded(10, 100);
    ASSERT_TRUE(inside);
    EXPECT_TRUE(std::equal(inside->begin(), inside->end(), m.bytes.begin() + 10));

    // Starts 50 bytes before the end of the head, so the result covers head bytes as well as bytes
    // beyond them.
    auto across = src->read_embedded(kHead - 50, 3 * kChunk);
    ASSERT_TRUE(across);
    EXPECT_TRUE(std::equal(across->begin(), across->end(), m.bytes.begin() + kHead - 50));
    EXPECT_EQ(src->slots_used(), 0u); // straight from the reader, not through chunks

    EXPECT_EQ(src->read_embedded(len - 10, 11).error(),
              DecodeError::corrupt("embedded JPEG outside the file"));
    // Offset plus length wraps to 1 here too and must still count as outside.
    EXPECT_EQ(src->read_embedded(UINT64_MAX, 2).error(),
              DecodeError::corrupt("embedded JPEG outside the file"));
    // The range is judged before the size.
    EXPECT_EQ(src->read_embedded(0, Source::kMaxEmbedded + 1).error(),
              DecodeError::corrupt("embedded JPEG outside the file"));

    Mem huge(kHead);
    // The claimed size is never read: the size check comes before any read.
    auto lying =
        Source::from_reader(std::make_unique<MemReader>(huge.file), Source::kMaxEmbedded + 100, 64, kChunk);
    ASSERT_TRUE(lying);
    // The claimed length is kMaxEmbedded + 100, so this range passes the first check and the size
    // limit is what refuses it: 268435456 + 1 bytes.
    EXPECT_EQ(lying->read_embedded(0, Source::kMaxEmbedded + 1).error(),
              DecodeError::unsupported("embedded JPEG of 268435457 bytes is too large"));
}

TEST(Source, FailedEmbeddedReadLatches) {
    Mem m(kHead + 2 * kChunk);
    // Call 1 fills the head; call 2 is the embedded read. Its caller gets the error directly, so
    // the next call already sees the general text.
    m.file->fail_on_call = 2;
    auto src = m.open();
    ASSERT_TRUE(src);
    auto e = src->read_embedded(kHead, 10);
    ASSERT_FALSE(e);
    EXPECT_EQ(e.error().io_code(), std::errc::io_error);
    EXPECT_TRUE(src->failed());
    EXPECT_EQ(src->read_embedded(kHead, 10).error().text(), "io: an earlier read from this file failed");
}

TEST(Source, FromBytesServesOnlyItsBlock) {
    auto src = Source::from_bytes({'M', 'M', 0, 42, 1, 2, 3, 4});
    EXPECT_EQ(src.head_len(), 8u);
    EXPECT_EQ(src.file_len(), 8u);
    EXPECT_EQ(src.slot_cap(), 0u);
    EXPECT_EQ(src.u16_be(2), 42u);
    EXPECT_EQ(src.u32_be(4), 0x01020304u);
    // Offset 5 plus 4 bytes ends at 9 in an 8-byte block. The two-byte match at 7 below fails for
    // the same reason.
    EXPECT_FALSE(src.u32_be(5));
    EXPECT_TRUE(src.matches_at(0, "MM"));
    EXPECT_FALSE(src.matches_at(0, "II"));
    EXPECT_FALSE(src.matches_at(7, "\x04\x05"));
    EXPECT_EQ(src.bytes_at<1>(7).value()[0], 4);
    EXPECT_EQ(src.read_embedded(4, 4).value(), (std::vector<std::uint8_t>{1, 2, 3, 4}));
    EXPECT_FALSE(src.read_embedded(4, 5));
}

TEST(Source, ReadExactAt) {
    Mem m(100);
    MemReader r(m.file);
    std::vector<std::uint8_t> buf(50);
    // 50 + 50 ends exactly at the file's last byte, while 60 + 50 passes it and counts as
    // truncation, not as a short success.
    ASSERT_TRUE(read_exact_at(r, buf, 50));
    EXPECT_TRUE(std::equal(buf.begin(), buf.end(), m.bytes.begin() + 50));
    auto past = read_exact_at(r, buf, 60);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().detail(), kTruncatedText);
}

// A mount table with `/` of the given file-system type, for volume_info.
platform::VolumeSystem fake_volumes(std::optional<std::string> root_fstype) {
    platform::VolumeSystem sys;
    // The type is captured by value because the callback outlives this function's parameter.
    // Without a type the table is unreadable and the callback answers nullopt.
    sys.read_mountinfo = [root_fstype]() -> std::optional<std::string> {
        if (!root_fstype)
            return std::nullopt;
        return "22 1 0:40 / / rw,relatime shared:1 - " + *root_fstype + " server:/export rw,vers=4.2\n";
    };
    // The probe finds no device, so the answer has to come from the mount table.
    sys.probe = [](std::string_view, unsigned, unsigned) { return std::optional<platform::DeviceIds>(); };
    sys.host_name = [] { return std::string("studio"); };
    return sys;
}

TEST(SourceNetwork, JudgesTheFirstAncestorThatExists) {
    TempDir dir;
    // Neither card nor DCIM exists, so the walk goes up to the temporary directory, which the fake
    // table places on the root mount.
    auto not_yet = (dir / "card" / "DCIM" / "x.nef").string();
    EXPECT_TRUE(is_network_path(not_yet, fake_volumes("nfs4")));
    EXPECT_TRUE(is_network_path(dir.path().string(), fake_volumes("fuse.sshfs")));
    EXPECT_FALSE(is_network_path(not_yet, fake_volumes("ext4")));
    EXPECT_FALSE(is_network_path(not_yet, fake_volumes(std::nullopt))); // nothing can be examined
    EXPECT_FALSE(is_network_path("", fake_volumes("nfs")));
    EXPECT_FALSE(is_network_path("relative/missing", fake_volumes(std::nullopt)));
}

TEST(SourceNetwork, DeviceTableAsksOncePerDeviceAndEmptiesWhenFull) {
    NetworkDevices table;
    int asked = 0;
    auto test = [&](const std::string& p) {
        ++asked;
        return p == "net";
    };
    EXPECT_TRUE(table.is_network(7, "net", test));
    // The path "local" would answer false if asked. Device 7 is already known, so the test
    // function is not called and the stored true is returned.
    EXPECT_TRUE(table.is_network(7, "local", test)); // the device's answer is kept
    EXPECT_EQ(asked, 1);
    // Device 7 is already in, so devices 100 to 163 fill the table to 65 entries. The next new
    // device empties it and is stored alone. Questions asked: 1 + 64 + 1 for device 9999 + 1 for
    // device 7 again = 67.
    for (std::uint64_t d = 100; table.size() < NetworkDevices::kMaxEntries; ++d)
        table.is_network(d, "local", test);
    EXPECT_EQ(table.size(), 65u);
    EXPECT_FALSE(table.is_network(9999, "local", test));
    EXPECT_EQ(table.size(), 1u);
    EXPECT_TRUE(table.is_network(7, "net", test)); // forgotten, asked again
    EXPECT_EQ(asked, 67);
}

TEST(SourceNetwork, OpenUsesTheProcessTable) {
    TempDir dir;
    auto path = write_file(dir, "a.nef", 300);
    auto src = Source::open(path);
    ASSERT_TRUE(src) << src.error().text();
    EXPECT_EQ(src->head_len(), 300u);
    // The table belongs to the process and other tests may have added devices, so only a lower
    // bound can be checked.
    EXPECT_GE(NetworkDevices::global().size(), 1u);
}

} // namespace
} // namespace kesta::decode
