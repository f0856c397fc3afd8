#pragma once
// PDF pages: page 1 of a document measured and rendered into an 8-bit sRGB bitmap. The engine reads
// the file lazily through a Reader of our own, so a file that shrinks or a volume that goes away is
// reported as an I/O error instead of a half-drawn page.
#include "kesta/base/handles.hpp"
#include "kesta/base/result.hpp"
#include "kesta/decode/error.hpp"
#include "kesta/decode/source.hpp"
#include "kesta/platform/pdf.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace kesta::decode::pdf {

// The open file behind a document, shared between the caller and the engine's stream. `failed`
// only ever goes from false to true: the first failed or short read sets it.
class Reader final : public platform::PdfByteSource {
public:
    Reader(UniqueFd fd, std::uint64_t size) : file_(fd.release()), size_(size) {}

    std::uint64_t size() const override { return size_; }
    bool failed() const { return failed_.load(std::memory_order_acquire); }
    // 0 for a position before 0 or at or past the size; otherwise min(count, size − position)
    // bytes, or 0 (and `failed` set) when a read fails or the file ends early.
    std::size_t get_bytes(std::uint8_t* buffer, std::int64_t position, std::size_t count) override;
    // An eager read that reports its error instead of setting `failed`.
    Result<void, DecodeError> read_exact(std::span<std::uint8_t> buf, std::uint64_t offset) {
        return read_exact_at(file_, buf, offset);
    }

private:
    FileReadAt file_;
    std::uint64_t size_;
    std::atomic<bool> failed_{false};
};

struct Document {
    std::unique_ptr<platform::PdfDocument> doc;
    std::shared_ptr<Reader> reader;
};

struct RenderedPage {
    std::vector<std::uint8_t> rgba; // rows from the top, R G B 255
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// The text of the I/O error when the engine's reads failed.
inline constexpr const char* kReadFailed = "PDF: read failed (file shrunk or volume gone)";

Result<Document, DecodeError> open(const std::filesystem::path& path);
Result<Document, DecodeError> open(const std::filesystem::path& path, const platform::PdfEngine& engine);

// (width, height) in points, rotation applied; Corrupt "PDF: bad page size {}x{}" unless both are
// finite and within 1 to 200,000.
struct PageSize {
    double width = 0;
    double height = 0;
};
Result<PageSize, DecodeError> page_size(const platform::PdfPage& page);

// Page 1 with its longer side fitted to max_side (enlarged at most 8 times).
Result<RenderedPage, DecodeError> render_page(const std::filesystem::path& path, std::uint32_t max_side);
Result<RenderedPage, DecodeError> render_page(const std::filesystem::path& path, std::uint32_t max_side,
                                              const platform::PdfEngine& engine);

} // namespace kesta::decode::pdf
