/*
 * Gives random access to a file through a head read up front and equal-sized chunks after it,
 * loaded on demand and kept. get() serves short ranges from those, while read_embedded() copies
 * long ones without touching the chunks. Both share one failure latch: after the first failed read
 * nothing more is read, though bytes already held stay available to get(), and read_embedded()
 * hands the error out once.
 */
#include "kesta/decode/source.hpp"

#include "kesta/base/log.hpp"
#include "kesta/decode/volume.hpp"

#include <algorithm>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kesta::decode {
namespace {

constexpr std::string_view kSourceLog = "kesta_decode::source";

DecodeError truncated() {
    return DecodeError::io(std::string(kTruncatedText));
}

} // namespace

FileReadAt::~FileReadAt() {
    if (fd_ >= 0)
        ::close(fd_);
}

Result<std::size_t, std::error_code> FileReadAt::read_at(std::span<std::uint8_t> buf, std::uint64_t offset) {
    if (offset > static_cast<std::uint64_t>(INT64_MAX))
        return 0; // beyond any file: the end
    // A larger request turns into a short read, which read_exact_at() carries on from.
    std::size_t want = std::min<std::size_t>(buf.size(), INT_MAX);
    ssize_t n = ::pread(fd_, buf.data(), want, static_cast<off_t>(offset));
    if (n < 0)
        return fail(last_os_error());
    return static_cast<std::size_t>(n);
}

// Fills buf completely or fails: short reads are continued, interrupted ones repeated, and an end
// before buf is full counts as truncation. An empty buf succeeds without a read.
Result<void, DecodeError> read_exact_at(ReadAt& reader, std::span<std::uint8_t> buf, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < buf.size()) {
        auto n = reader.read_at(buf.subspan(done), offset + done);
        if (!n) {
            if (n.error() == std::errc::interrupted)
                continue;
            return fail(DecodeError::io(n.error()));
        }
        if (*n == 0)
            return fail(truncated());
        // The cap keeps done within buf even if a reader reports more than it was asked for.
        done += std::min(*n, buf.size() - done);
    }
    return {};
}

Result<Source, DecodeError> Source::open(const std::string& path) {
    return open(path, [](std::uint64_t device, const std::string& p) {
        return NetworkDevices::global().is_network(device, p,
                                                   [](const std::string& q) { return is_network_path(q); });
    });
}

Result<Source, DecodeError> Source::open(const std::string& path, const NetworkTest& network) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return fail(DecodeError::io(last_os_error()));
    auto reader = std::make_unique<FileReadAt>(fd); // owns the descriptor from here on
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(DecodeError::io(last_os_error()));
    if (st.st_size <= 0)
        return fail(DecodeError::corrupt("empty file"));
    auto file_len = static_cast<std::uint64_t>(st.st_size);
    // st_dev widened with its sign, as the device table keys it.
    auto device = static_cast<std::uint64_t>(static_cast<std::int64_t>(st.st_dev));
    bool net = network(device, path);
    std::uint64_t head_limit = kLocalHead, chunk = kLocalChunk;
    if (net) {
        // A small network file becomes all head, so from_reader() gives it no chunk slots and
        // nothing is read later.
        head_limit = file_len <= kNetworkWholeFile ? file_len : kNetworkHead;
        chunk = kNetworkChunk;
    }
    return from_reader(std::move(reader), file_len, head_limit, chunk);
}

Result<Source, DecodeError> Source::from_reader(std::unique_ptr<ReadAt> reader, std::uint64_t file_len,
                                                std::uint64_t head_limit, std::uint64_t chunk_size) {
    if (!reader)
        return fail(DecodeError::decode("no reader"));
    if (chunk_size == 0)
        return fail(DecodeError::decode("chunk size must be > 0"));
    Source s;
    std::uint64_t head_len = std::min(file_len, head_limit);
    s.head_.resize(head_len);
    if (auto r = read_exact_at(*reader, s.head_, 0); !r)
        return fail(std::move(r.error()));
    s.reader_ = std::move(reader);
    s.file_len_ = file_len;
    s.chunk_size_ = chunk_size;
    // No slots when the head already holds the whole file; otherwise the budget bounds how many
    // chunks are ever kept, as none is evicted.
    s.slot_cap_ = head_len < file_len ? kChunkBudget / chunk_size : 0;
    s.slots_.reserve(std::min<std::size_t>(s.slot_cap_, 128));
    return s;
}

// The head is the whole file, so a range that passes the bounds checks ends inside it, and neither
// reader_ nor chunk_size_ is needed.
Source Source::from_bytes(std::vector<std::uint8_t> bytes) {
    Source s;
    s.file_len_ = bytes.size();
    s.head_ = std::move(bytes);
    return s;
}

// Chunk 0 starts where the head ends, not at offset 0. The pointer holds only until another chunk
// is added, since slots_ may then move its elements; get() is done with one before it asks for the
// next.
const std::vector<std::uint8_t>* Source::chunk(std::uint64_t index) const {
    for (const auto& slot : slots_)
        if (slot.index == index)
            return &slot.bytes;
    // Kept chunks are still found above after a failure; only new reads stop here.
    if (slots_.size() >= slot_cap_ || failed_ || !reader_)
        return nullptr;
    // Keeps the start computed below from wrapping around.
    if (index > (UINT64_MAX - head_.size()) / chunk_size_)
        return nullptr;
    std::uint64_t start = head_.size() + index * chunk_size_;
    if (start >= file_len_)
        return nullptr;
    std::uint64_t len = std::min(chunk_size_, file_len_ - start);
    std::vector<std::uint8_t> bytes(len);
    if (auto r = read_exact_at(*reader_, bytes, start); !r) {
        latch(std::move(r.error()));
        return nullptr;
    }
    slots_.push_back(Slot{index, std::move(bytes)});
    return &slots_.back().bytes;
}

void Source::latch(DecodeError error) const {
    log::debug(kSourceLog, "read failed; no further reads from this file e={}", error.detail());
    // failed_ stays set for good, while latched_ is emptied when read_embedded() hands it over.
    failed_ = true;
    if (!latched_)
        latched_ = std::move(error);
}

// A bad range, a length over kMaxGet, a full cache and a failed read all give nullopt; failed()
// tells the last one apart, which is what scan::settle() checks.
std::optional<Bytes> Source::get(std::uint64_t offset, std::uint64_t len) const {
    // The wrap test has to come first, or offset + len could overflow and pass the file_len_
    // check.
    if (offset > UINT64_MAX - len || len > kMaxGet || offset + len > file_len_)
        return std::nullopt;
    const std::uint64_t end = offset + len;
    const std::uint64_t head_len = head_.size();
    if (end <= head_len)
        return Bytes(std::span<const std::uint8_t>(head_).subspan(offset, len));
    if (offset >= head_len) {
        std::uint64_t k = (offset - head_len) / chunk_size_;
        std::uint64_t d = (offset - head_len) % chunk_size_;
        // With a 100-byte head and 50-byte chunks, offset 160 is byte 10 of chunk 1: 40 bytes fit
        // in it, 41 go to the copy below.
        if (d + len <= chunk_size_) {
            const auto* c = chunk(k);
            if (!c || c->size() < d + len)
                return std::nullopt;
            return Bytes(std::span<const std::uint8_t>(*c).subspan(d, len));
        }
    }
    // The range straddles the end of the head or a chunk boundary: copy it together.
    std::vector<std::uint8_t> out(len);
    std::uint64_t pos = offset, filled = 0;
    if (pos < head_len) {
        std::uint64_t n = head_len - pos;
        std::memcpy(out.data(), head_.data() + pos, n);
        pos += n;
        filled += n;
    }
    // With the same sizes, get(90, 30) takes 10 bytes from the head and 20 from chunk 0. Each pass
    // copies at least one byte, because a chunk that ends at or before d is refused.
    while (filled < len) {
        std::uint64_t k = (pos - head_len) / chunk_size_;
        std::uint64_t d = (pos - head_len) % chunk_size_;
        const auto* c = chunk(k);
        if (!c || c->size() <= d)
            return std::nullopt;
        std::uint64_t n = std::min<std::uint64_t>(len - filled, c->size() - d);
        std::memcpy(out.data() + filled, c->data() + d, n);
        pos += n;
        filled += n;
    }
    return Bytes(std::move(out));
}

std::optional<std::uint16_t> Source::u16_be(std::uint64_t offset) const {
    auto b = bytes_at<2>(offset);
    if (!b)
        return std::nullopt;
    return static_cast<std::uint16_t>((*b)[0] << 8 | (*b)[1]);
}

std::optional<std::uint32_t> Source::u32_be(std::uint64_t offset) const {
    auto b = bytes_at<4>(offset);
    if (!b)
        return std::nullopt;
    // The casts come before the shifts: a byte promoted to int would overflow at << 24 from 0x80
    // up.
    return static_cast<std::uint32_t>((*b)[0]) << 24 | static_cast<std::uint32_t>((*b)[1]) << 16 |
           static_cast<std::uint32_t>((*b)[2]) << 8 | (*b)[3];
}

bool Source::matches_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const {
    auto b = get(offset, bytes.size());
    return b && std::equal(b->begin(), b->end(), bytes.begin(), bytes.end());
}

bool Source::matches_at(std::uint64_t offset, std::string_view bytes) const {
    return matches_at(offset, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Result<std::vector<std::uint8_t>, DecodeError> Source::read_embedded(std::uint64_t offset,
                                                                     std::uint64_t len) const {
    // Tested before the range, so even read_embedded(0, 0) yields the latched error, as
    // scan::settle() uses it. The first caller gets the real error, later ones the general text.
    if (failed_) {
        if (latched_) {
            auto e = std::move(*latched_);
            latched_.reset();
            return fail(std::move(e));
        }
        return fail(DecodeError::io(std::string("an earlier read from this file failed")));
    }
    if (offset > UINT64_MAX - len || offset + len > file_len_)
        return fail(DecodeError::corrupt("embedded JPEG outside the file"));
    if (len > kMaxEmbedded)
        return fail(DecodeError::unsupported(fmt::format("embedded JPEG of {} bytes is too large", len)));
    const std::uint64_t end = offset + len;
    const std::uint64_t head_len = head_.size();
    if (end <= head_len)
        return std::vector<std::uint8_t>(head_.begin() + offset, head_.begin() + end);
    std::vector<std::uint8_t> out(len);
    std::uint64_t in_head = 0;
    if (offset < head_len) {
        in_head = head_len - offset;
        std::memcpy(out.data(), head_.data() + offset, in_head);
    }
    if (!reader_)
        return fail(truncated()); // a memory source has nothing past its bytes
    auto rest = std::span<std::uint8_t>(out).subspan(in_head);
    if (auto r = read_exact_at(*reader_, rest, offset + in_head); !r) {
        // Latched and taken again at once: this caller gets the error itself, while failed_ keeps
        // later reads from starting.
        latch(std::move(r.error()));
        auto e = std::move(*latched_);
        latched_.reset();
        return fail(std::move(e));
    }
    return out;
}

} // namespace kesta::decode
