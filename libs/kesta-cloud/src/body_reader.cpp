/*
 * Serves bytes already in memory as if they were a stream. Every read goes through read_some,
 * which copies the next piece, moves the position and reports progress, so cancellation and
 * progress work the same however the caller reads. The end of the data is a successful read of
 * zero bytes, not an error. The reader holds only a view of the data, which must outlive it.
 */
#include "kesta/cloud/body_reader.hpp"

#include "kesta/base/utf8.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace kesta::cloud {

namespace {

ReadError cancelled() {
    return ReadError{ReadError::Kind::Cancelled, "cancelled"};
}

constexpr std::size_t kGrowStep = 64 * 1024;

} // namespace

MemoryReader::MemoryReader(std::span<const std::uint8_t> data, const std::atomic<bool>* cancel,
                           const ProgressFn* progress, std::uint64_t step, Report report,
                           std::uint64_t offset)
    : data_(data), cancel_(cancel), progress_(progress), step_(step), report_(report), offset_(offset) {}

Result<std::size_t, ReadError> MemoryReader::read_some(std::span<std::uint8_t> out) {
    // The flag is looked at once per piece, so a cancel takes effect between copies. It wins even
    // when no data is left.
    if (cancel_ && cancel_->load())
        return fail(cancelled());
    const std::size_t n = std::min<std::size_t>(out.size(), data_.size() - position_);
    if (n > 0)
        std::memcpy(out.data(), data_.data() + position_, n);
    position_ += n;
    // With a step of 262,144 and 300,000 bytes read in 64 KiB pieces, the first report comes after
    // the fourth piece and the second at the end. Delta mode passes 262,144 and then 37,856; the
    // other mode passes the offset plus the position.
    const std::uint64_t unreported = position_ - reported_;
    // The body reader's threshold is "above 65,535", the chunk reader's "at least 262,144": both
    // are "at least step".
    if (n > 0 && (unreported >= step_ || position_ == data_.size())) {
        if (progress_ && *progress_)
            (*progress_)(report_ == Report::Delta ? unreported : offset_ + position_);
        reported_ = position_;
    }
    return n;
}

Result<void, ReadError> MemoryReader::read_exact(std::span<std::uint8_t> out) {
    while (!out.empty()) {
        auto n = read_some(out);
        if (!n)
            return fail(std::move(n.error()));
        // `out` is not empty here, so zero can only mean the data ended; without this test the
        // loop would never finish.
        if (*n == 0)
            return fail(ReadError{ReadError::Kind::UnexpectedEnd, "failed to fill whole buffer"});
        out = out.subspan(*n);
    }
    return {};
}

Result<std::size_t, ReadError> MemoryReader::read_to_end(std::vector<std::uint8_t>& out) {
    const std::size_t start = out.size();
    for (;;) {
        const std::size_t at = out.size();
        out.resize(at + kGrowStep);
        auto n = read_some(std::span(out).subspan(at));
        if (!n) {
            // Drops the unused room added for this piece and keeps the earlier pieces.
            out.resize(at);
            return fail(std::move(n.error()));
        }
        out.resize(at + *n);
        if (*n == 0)
            return out.size() - start;
    }
}

Result<std::size_t, ReadError> MemoryReader::read_to_text(std::string& out) {
    std::vector<std::uint8_t> bytes;
    auto n = read_to_end(bytes);
    // Bytes read before a failure are appended, as a failed read-to-end keeps them.
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    // Only a complete read is checked, and invalid text leaves `out` untouched. After a failed
    // read the appended part may stop in the middle of a character.
    if (n && !utf8::is_valid(text))
        return fail(ReadError{ReadError::Kind::InvalidData, "stream did not contain valid UTF-8"});
    out.append(text);
    if (!n)
        return fail(std::move(n.error()));
    return *n;
}

std::optional<std::size_t> MemoryReader::read(std::span<char> out) {
    auto n = read_some(std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
    if (!n) {
        // An empty optional means failure, with its text kept in failure_; zero still means the
        // end of the data.
        failure_ = n.error().text;
        return std::nullopt;
    }
    return *n;
}

} // namespace kesta::cloud
