#pragma once
// Positional reading of one file for the parsers: the first bytes (the head) are held in memory,
// later bytes come in fixed-size chunks kept for the life of the source (at most 8 MiB of them),
// and the first failed read is latched so that nothing more is read from a file that went away.
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

namespace kesta::decode {

// One positional read: fills the front of `buf` from `offset`, answering the count read (0 at the
// end of the file) or the system's error. Interrupted reads answer std::errc::interrupted.
class ReadAt {
public:
    virtual ~ReadAt() = default;
    virtual Result<std::size_t, std::error_code> read_at(std::span<std::uint8_t> buf,
                                                         std::uint64_t offset) = 0;
};

// An open file; one pread of at most 2^31 - 1 bytes per call. Closes the file when dropped.
class FileReadAt final : public ReadAt {
public:
    explicit FileReadAt(int fd) : fd_(fd) {}
    ~FileReadAt() override;
    FileReadAt(const FileReadAt&) = delete;
    FileReadAt& operator=(const FileReadAt&) = delete;

    Result<std::size_t, std::error_code> read_at(std::span<std::uint8_t> buf, std::uint64_t offset) override;
    int fd() const { return fd_; }

private:
    int fd_;
};

// The text of the I/O error of a file that ends before the bytes it promised.
inline constexpr const char* kTruncatedText = "file is shorter than expected (truncated while reading?)";

// Fills all of `buf` from `offset`, repeating interrupted and short reads. The error is always Io.
Result<void, DecodeError> read_exact_at(ReadAt& reader, std::span<std::uint8_t> buf, std::uint64_t offset);

// Bytes answered by Source::get: a view into the head or one chunk (valid while the source
// lives), or an owned copy when the range straddled a boundary.
class Bytes {
public:
    explicit Bytes(std::span<const std::uint8_t> view) : view_(view) {}
    explicit Bytes(std::vector<std::uint8_t> owned) : owned_(std::move(owned)), view_(owned_) {}
    Bytes(const Bytes& o)
        : owned_(o.owned_), view_(o.owned() ? std::span<const std::uint8_t>(owned_) : o.view_) {}
    Bytes(Bytes&& o) noexcept = default; // a moved vector keeps its buffer, so the view stays valid
    Bytes& operator=(const Bytes&) = delete;
    Bytes& operator=(Bytes&&) = delete;

    std::span<const std::uint8_t> span() const { return view_; }
    const std::uint8_t* data() const { return view_.data(); }
    std::size_t size() const { return view_.size(); }
    bool empty() const { return view_.empty(); }
    std::uint8_t operator[](std::size_t i) const { return view_[i]; }
    auto begin() const { return view_.begin(); }
    auto end() const { return view_.end(); }
    bool owned() const { return !owned_.empty(); }

private:
    std::vector<std::uint8_t> owned_;
    std::span<const std::uint8_t> view_;
};

class Source {
public:
    static constexpr std::uint64_t kLocalHead = 131072;
    static constexpr std::uint64_t kLocalChunk = 65536;
    static constexpr std::uint64_t kNetworkWholeFile = 4194304;
    static constexpr std::uint64_t kNetworkHead = 524288;
    static constexpr std::uint64_t kNetworkChunk = 262144;
    static constexpr std::uint64_t kChunkBudget = 8388608;
    static constexpr std::uint64_t kMaxGet = 1048576;
    static constexpr std::uint64_t kMaxEmbedded = 268435456;

    // Decides, for a file's device and path, whether it lies on a network volume.
    using NetworkTest = std::function<bool(std::uint64_t device, const std::string& path)>;

    // Opens read-only and reads the head, sized by the volume kind (the process's device table).
    static Result<Source, DecodeError> open(const std::string& path);
    static Result<Source, DecodeError> open(const std::string& path, const NetworkTest& network);
    // Reads min(file_len, head_limit) bytes from offset 0 into the head.
    static Result<Source, DecodeError> from_reader(std::unique_ptr<ReadAt> reader, std::uint64_t file_len,
                                                   std::uint64_t head_limit, std::uint64_t chunk_size);
    // A source over bytes in memory: all head, nothing behind it.
    static Source from_bytes(std::vector<std::uint8_t> bytes);

    // Exactly `len` bytes at `offset`; absent when the range leaves the file, is over 1 MiB, or
    // needs a chunk that cannot be had.
    std::optional<Bytes> get(std::uint64_t offset, std::uint64_t len) const;

    template <std::size_t N>
    std::optional<std::array<std::uint8_t, N>> bytes_at(std::uint64_t offset) const {
        static_assert(N == 1 || N == 2 || N == 4 || N == 8);
        if (offset > UINT64_MAX - N)
            return std::nullopt;
        std::array<std::uint8_t, N> out;
        if (offset + N <= head_.size()) {
            std::memcpy(out.data(), head_.data() + offset, N);
            return out;
        }
        auto b = get(offset, N);
        if (!b)
            return std::nullopt;
        std::memcpy(out.data(), b->data(), N);
        return out;
    }

    std::optional<std::uint16_t> u16_be(std::uint64_t offset) const;
    std::optional<std::uint32_t> u32_be(std::uint64_t offset) const;
    bool matches_at(std::uint64_t offset, std::span<const std::uint8_t> bytes) const;
    bool matches_at(std::uint64_t offset, std::string_view bytes) const;

    // One piece of up to 256 MiB, read past the chunk cache (embedded previews).
    Result<std::vector<std::uint8_t>, DecodeError> read_embedded(std::uint64_t offset,
                                                                 std::uint64_t len) const;

    std::span<const std::uint8_t> head() const { return head_; }
    std::uint64_t head_len() const { return head_.size(); }
    std::uint64_t file_len() const { return file_len_; }
    std::uint64_t chunk_size() const { return chunk_size_; }
    std::size_t slot_cap() const { return slot_cap_; }
    std::size_t slots_used() const { return slots_.size(); }
    bool failed() const { return failed_; }

private:
    struct Slot {
        std::uint64_t index;
        std::vector<std::uint8_t> bytes; // heap storage: views stay valid while slots grow
    };

    Source() = default;
    const std::vector<std::uint8_t>* chunk(std::uint64_t index) const;
    void latch(DecodeError error) const;

    std::vector<std::uint8_t> head_;
    std::unique_ptr<ReadAt> reader_;
    std::uint64_t file_len_ = 0;
    std::uint64_t chunk_size_ = kLocalChunk;
    std::size_t slot_cap_ = 0;
    // One thread uses a source at a time; the cache and the latch change behind const reads.
    mutable std::vector<Slot> slots_;
    mutable std::optional<DecodeError> latched_;
    mutable bool failed_ = false;
};

} // namespace kesta::decode
