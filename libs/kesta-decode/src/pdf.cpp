/*
 * Opens a PDF through a pluggable engine and renders its first page to RGBA. The engine pulls file
 * data through Reader::get_bytes, which can only answer with a byte count, so a failed read is
 * remembered in a flag on the reader. For that reason open and render_page ask the reader for
 * failures after the engine has worked, and report an I/O error rather than a damaged document or
 * a partly drawn page.
 */
#include "kesta/decode/pdf.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

namespace kesta::decode::pdf {
namespace {

constexpr double kMaxPoints = 200'000;
constexpr double kMaxScale = 8.0;
constexpr std::uint64_t kMaxPixels = 200'000'000;

// The lower bound gives a very thin page at least one pixel: 3 points at scale 0.1 round to 0 and
// become 1. The upper bound keeps the cast within 32 bits.
std::uint32_t pixels_of(double points, double scale) {
    const double v = std::round(points * scale); // half away from zero
    return static_cast<std::uint32_t>(std::clamp(v, 1.0, 4'294'967'295.0));
}

} // namespace

// Returns fewer bytes than asked at the end of the file: with size 1000, position 900 and count
// 200 the answer is 100. At or past the end it is 0.
std::size_t Reader::get_bytes(std::uint8_t* buffer, std::int64_t position, std::size_t count) {
    // The sign is tested before the cast, and the size check keeps the subtraction below from
    // wrapping.
    if (position < 0 || static_cast<std::uint64_t>(position) >= size_)
        return 0;
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(count, size_ - static_cast<std::uint64_t>(position)));
    if (n == 0)
        return 0;
    if (!read_exact_at(file_, std::span(buffer, n), static_cast<std::uint64_t>(position))) {
        // The 0 returned here looks the same as end of file, so this flag is the only trace of the
        // failure. It is atomic, so it can be set and read from different threads.
        failed_.store(true, std::memory_order_release);
        return 0;
    }
    return n;
}

Result<Document, DecodeError> open(const std::filesystem::path& path) {
    return open(path, platform::poppler_pdf());
}

Result<Document, DecodeError> open(const std::filesystem::path& path, const platform::PdfEngine& engine) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd)
        return fail(DecodeError::io(last_os_error()));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        return fail(DecodeError::io(last_os_error()));
    const auto size = static_cast<std::uint64_t>(st.st_size);
    if (size == 0)
        return fail(DecodeError::corrupt("PDF: empty file"));

    // Shared, because the engine reads through it while this function still needs it to ask about
    // failures and then stores it in the Document.
    auto reader = std::make_shared<Reader>(std::move(fd), size);
    // Only the head is read eagerly; the engine reads the rest on demand.
    std::vector<std::uint8_t> head(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1024)));
    if (auto r = reader->read_exact(head, 0); !r)
        return fail(r.error());
    static constexpr std::string_view kMagic = "%PDF-";
    const std::string_view h(reinterpret_cast<const char*>(head.data()), head.size());
    // The marker may sit anywhere in the first 1024 bytes, so files with some leading bytes before
    // the header are accepted.
    if (h.find(kMagic) == std::string_view::npos)
        return fail(DecodeError::corrupt("PDF: no %PDF- header"));

    auto doc = engine.open(reader);
    if (!doc) {
        switch (doc.error()) {
        case platform::PdfOpenError::StreamFailed:
            return fail(DecodeError::decode("CoreGraphics: data provider failed"));
        case platform::PdfOpenError::Encrypted:
            if (reader->failed())
                return fail(DecodeError::io(std::string(kReadFailed)));
            return fail(DecodeError::unsupported("PDF: password protected"));
        case platform::PdfOpenError::CannotOpen:
            // A document the engine could not read because the file went away is an I/O failure.
            if (reader->failed())
                return fail(DecodeError::io(std::string(kReadFailed)));
            return fail(DecodeError::corrupt("PDF: CoreGraphics cannot open file"));
        }
    }
    // An engine can succeed on short data, so a failed read rejects the document even after a
    // successful open.
    if (reader->failed())
        return fail(DecodeError::io(std::string(kReadFailed)));
    if ((*doc)->page_count() <= 0)
        return fail(DecodeError::corrupt("PDF: no pages"));
    return Document{std::move(*doc), std::move(reader)};
}

// Negative sides count by their magnitude. The range check also turns away NaN and infinity, so
// the scale computed from the result never divides by zero.
Result<PageSize, DecodeError> page_size(const platform::PdfPage& page) {
    const auto s = page.size();
    const double w = std::abs(s.width), h = std::abs(s.height);
    auto ok = [](double v) { return std::isfinite(v) && v >= 1 && v <= kMaxPoints; };
    if (!ok(w) || !ok(h))
        return fail(DecodeError::corrupt(fmt::format("PDF: bad page size {}x{}", w, h)));
    return PageSize{w, h};
}

Result<RenderedPage, DecodeError> render_page(const std::filesystem::path& path, std::uint32_t max_side) {
    return render_page(path, max_side, platform::poppler_pdf());
}

Result<RenderedPage, DecodeError> render_page(const std::filesystem::path& path, std::uint32_t max_side,
                                              const platform::PdfEngine& engine) {
    auto doc = open(path, engine);
    if (!doc)
        return fail(doc.error());
    auto page = doc->doc->page(0);
    if (!page)
        return fail(DecodeError::corrupt("PDF: no page 1"));
    auto size = page_size(*page);
    if (!size)
        return fail(size.error());
    // Fits the longer side to max_side: 612x792 points with 1600 give a scale of about 2.02 and
    // 1236x1600 pixels. A 100x100 page would need 16, is held at 8 and comes out 800x800.
    const double scale =
        std::min(static_cast<double>(max_side) / std::max(size->width, size->height), kMaxScale);
    RenderedPage out;
    out.width = pixels_of(size->width, scale);
    out.height = pixels_of(size->height, scale);
    // Multiplied in 64 bits and checked before the engine is asked to render at this size.
    if (std::uint64_t{out.width} * out.height > kMaxPixels)
        return fail(DecodeError::decode(fmt::format("PDF: {}x{} too large", out.width, out.height)));
    auto px = page->render(scale, out.width, out.height);
    if (!px)
        return fail(DecodeError::decode("CoreGraphics: bitmap context failed"));
    // The engine may have drawn over missing data: such a picture is dropped.
    if (doc->reader->failed())
        return fail(DecodeError::io(std::string(kReadFailed)));
    out.rgba = std::move(*px);
    return out;
}

} // namespace kesta::decode::pdf
