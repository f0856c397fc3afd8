#pragma once
// PDF documents through Poppler's GLib interface. The engine never opens the file itself: it reads
// through the caller's byte source, lazily and positionally, so the caller sees every failed read.
// Documents, pages and their sources belong to one thread at a time.
#include "kesta/base/result.hpp"

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace kesta::platform {

// What a document reads from. get_bytes delivers exactly `count` bytes from `position`, or 0 when
// it cannot (a failure, or a range past the end).
class PdfByteSource {
public:
    virtual ~PdfByteSource() = default;
    virtual std::uint64_t size() const = 0;
    virtual std::size_t get_bytes(std::uint8_t* buffer, std::int64_t position, std::size_t count) = 0;
};

struct PdfSize {
    double width = 0;
    double height = 0;
};

enum class PdfOpenError {
    StreamFailed, // the engine's stream over the source could not be made
    CannotOpen,   // the engine could not read a document from the bytes
    Encrypted,    // a password is needed
};

enum class PdfRenderError { SurfaceFailed };

class PdfPage {
public:
    virtual ~PdfPage() = default;
    // The page box in points with the page's rotation applied. Poppler reports the crop box, which
    // equals the media box unless the file sets a smaller crop box.
    virtual PdfSize size() const = 0;
    // Draws the page scaled by `scale` onto an opaque white bitmap of width × height pixels and
    // answers its RGBA rows (8-bit sRGB, fourth byte 255). SurfaceFailed when no bitmap of that size
    // can be made (a side above 32,767 pixels).
    virtual Result<std::vector<std::uint8_t>, PdfRenderError> render(double scale, std::uint32_t width,
                                                                     std::uint32_t height) const = 0;
};

class PdfDocument {
public:
    virtual ~PdfDocument() = default;
    virtual int page_count() const = 0;
    // Page `index` counted from 0; null when there is none.
    virtual std::unique_ptr<PdfPage> page(int index) const = 0;
};

class PdfEngine {
public:
    virtual ~PdfEngine() = default;
    // The document keeps a share of the source for as long as it lives.
    virtual Result<std::unique_ptr<PdfDocument>, PdfOpenError>
    open(std::shared_ptr<PdfByteSource> source) const = 0;
};

// Poppler's GLib interface over a GInputStream that is also GSeekable; Poppler's cairo renderer.
const PdfEngine& poppler_pdf();

// In memory: documents described by their page sizes. Opening reads the whole source once and
// rendering reads its last byte again, so tests can see failed reads at either point.
class FakePdfEngine final : public PdfEngine {
public:
    std::vector<PdfSize> pages;
    bool encrypted = false;
    bool unreadable = false;

    Result<std::unique_ptr<PdfDocument>, PdfOpenError>
    open(std::shared_ptr<PdfByteSource> source) const override;
    int opens() const;

private:
    mutable std::mutex mu_;
    mutable int opens_ = 0;
};

} // namespace kesta::platform
