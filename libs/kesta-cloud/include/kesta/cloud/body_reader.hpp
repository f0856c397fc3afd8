#pragma once
// Readers over a request body held in memory, which the HTTP agent pulls from while it sends: each
// piece tests the cancel flag first, so a cancel stops the transfer at the next read, and progress
// is reported in steps, not per piece. The body is borrowed, never copied into the reader.
#include "kesta/base/result.hpp"
#include "kesta/cloud/http.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kesta::cloud {

struct ReadError {
    enum class Kind { Cancelled, UnexpectedEnd, InvalidData };
    Kind kind;
    std::string text;
    friend bool operator==(const ReadError&, const ReadError&) = default;
};

using ProgressFn = std::function<void(std::uint64_t)>;

// The reads both readers share; they differ only in when and what they report.
class MemoryReader : public http::BodyReader {
public:
    // At most out.size() bytes, 0 at the end.
    Result<std::size_t, ReadError> read_some(std::span<std::uint8_t> out);
    // Fills the whole buffer, or fails UnexpectedEnd once the body has run out (what was left is
    // handed out first).
    Result<void, ReadError> read_exact(std::span<std::uint8_t> out);
    // Appends the rest of the body; answers how many bytes were appended.
    Result<std::size_t, ReadError> read_to_end(std::vector<std::uint8_t>& out);
    // The same, as text: bytes that are not UTF-8 are taken off again and the read fails.
    Result<std::size_t, ReadError> read_to_text(std::string& out);

    std::uint64_t position() const { return position_; }

    // For the agent: a cancelled read aborts the transfer with "cancelled".
    std::optional<std::size_t> read(std::span<char> out) override;
    std::optional<std::uint64_t> length() const override { return data_.size(); }
    std::string failure() const override { return failure_; }

protected:
    enum class Report { Delta, Absolute };
    MemoryReader(std::span<const std::uint8_t> data, const std::atomic<bool>* cancel,
                 const ProgressFn* progress, std::uint64_t step, Report report, std::uint64_t offset);

private:
    std::span<const std::uint8_t> data_;
    const std::atomic<bool>* cancel_;
    const ProgressFn* progress_;
    const std::uint64_t step_;
    const Report report_;
    const std::uint64_t offset_;
    std::uint64_t position_ = 0;
    std::uint64_t reported_ = 0;
    std::string failure_;
};

// One upload body, built anew for each attempt. Tells `progress` the bytes read since its last
// call, once more than 65,535 are unreported and at the end, so the calls of one complete transfer
// sum to the body's length.
class BodyReader final : public MemoryReader {
public:
    BodyReader(std::span<const std::uint8_t> data, const std::atomic<bool>* cancel,
               const ProgressFn* progress)
        : MemoryReader(data, cancel, progress, 65'536, Report::Delta, 0) {}
};

// One chunk of a file, starting at `offset` within it. Tells `progress` the file's bytes read so far
// (offset + position), once at least 262,144 were read since the last call and at the chunk's end.
class ChunkReader final : public MemoryReader {
public:
    static constexpr std::uint64_t kReportEvery = 262'144;
    ChunkReader(std::span<const std::uint8_t> chunk, std::uint64_t offset, const std::atomic<bool>* cancel,
                const ProgressFn* progress)
        : MemoryReader(chunk, cancel, progress, kReportEvery, Report::Absolute, offset) {}
};

// The progress of one body over all its attempts: each attempt reads the body from its start, and
// only bytes past the furthest an earlier attempt reached are told to `out`, so a body sent again
// is counted once. `reached` starts above 0 when part of it was told already (by a batch that held
// it). One attempt at a time.
class BodyProgress {
public:
    explicit BodyProgress(const ProgressFn* out, std::uint64_t reached = 0) : out_(out), reached_(reached) {}
    BodyProgress(const BodyProgress&) = delete;
    BodyProgress& operator=(const BodyProgress&) = delete;

    // A new attempt reads from the start.
    void restart() { attempt_ = 0; }
    // What the attempt's reader reports to; null when nobody listens.
    const ProgressFn* fn() const { return out_ ? &fn_ : nullptr; }
    std::uint64_t reached() const { return reached_; }

private:
    const ProgressFn* out_;
    std::uint64_t attempt_ = 0;
    std::uint64_t reached_;
    const ProgressFn fn_ = [this](std::uint64_t n) {
        attempt_ += n;
        if (attempt_ <= reached_)
            return;
        const std::uint64_t more = attempt_ - reached_;
        reached_ = attempt_;
        if (*out_)
            (*out_)(more);
    };
};

} // namespace kesta::cloud
