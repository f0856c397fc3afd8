/*
 * Opens PDF documents through poppler and draws their pages to RGBA bytes, with a fake engine
 * beside it that answers without parsing anything. The real engine wraps the caller's byte source
 * in a GObject input stream; poppler seeks and reads through that stream while opening and, later,
 * while drawing. Document and page objects own poppler references, so the stream and the source
 * behind it stay alive as long as poppler holds the stream. The source has to be attached to the
 * stream before poppler sees it, because reads and seeks dereference it unchecked.
 */
#include "kesta/platform/pdf.hpp"
#include "gio_ptr.hpp"

#include <cairo.h>
#include <gio/gio.h>
#include <poppler.h>

#include <algorithm>
#include <cstring>

// A GInputStream that is also GSeekable, reading through a PdfByteSource. Poppler asks for bytes
// only as it parses and draws, so a large document costs what its first page needs.
struct KestaPdfStream {
    // Must stay the first member: GObject casts between the instance pointer and its parent type,
    // which works because both share one address.
    GInputStream parent;
    // Held through a pointer because GObject allocates the instance as raw memory and runs no C++
    // constructor or destructor on it. The stream owns this heap-allocated shared_ptr and deletes
    // it in finalize.
    std::shared_ptr<kesta::platform::PdfByteSource>* source;
    goffset pos;
};
struct KestaPdfStreamClass {
    GInputStreamClass parent_class;
};

static void kesta_pdf_stream_seekable_init(GSeekableIface* iface);

G_DEFINE_TYPE_WITH_CODE(KestaPdfStream, kesta_pdf_stream, G_TYPE_INPUT_STREAM,
                        G_IMPLEMENT_INTERFACE(G_TYPE_SEEKABLE, kesta_pdf_stream_seekable_init))

#define KESTA_PDF_STREAM(o) (G_TYPE_CHECK_INSTANCE_CAST((o), kesta_pdf_stream_get_type(), KestaPdfStream))

static void kesta_pdf_stream_init(KestaPdfStream* self) {
    self->source = nullptr;
    self->pos = 0;
}

// Runs when the last reference to the stream goes. Deleting the heap shared_ptr drops this
// stream's share of the source; the parent's finalize has to come last, since it continues tearing
// down the object itself.
static void kesta_pdf_stream_finalize(GObject* object) {
    auto* self = KESTA_PDF_STREAM(object);
    delete self->source;
    self->source = nullptr;
    G_OBJECT_CLASS(kesta_pdf_stream_parent_class)->finalize(object);
}

static gssize kesta_pdf_stream_read(GInputStream* stream, void* buffer, gsize count, GCancellable*,
                                    GError** error) {
    auto* self = KESTA_PDF_STREAM(stream);
    auto& src = **self->source;
    const auto size = static_cast<goffset>(src.size());
    // Zero tells GIO that the stream has ended. A seek may leave the position beyond the end, and
    // this test also keeps the subtraction below from going negative.
    if (self->pos >= size || count == 0)
        return 0;
    // Clamps the request to what is left: with a size of 1000, a position of 900 and a count of
    // 4096, n is 100.
    const auto n = static_cast<std::size_t>(
        std::min<std::uint64_t>(count, static_cast<std::uint64_t>(size - self->pos)));
    const std::size_t got = src.get_bytes(static_cast<std::uint8_t*>(buffer), self->pos, n);
    // At this point at least one byte is known to remain, so an empty answer is an error.
    // Returning 0 instead would look like a normal end of file and poppler would take the document
    // as cut short.
    if (got == 0) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_FAILED, "read failed");
        return -1;
    }
    // Advances by what was delivered, not by what was asked, so a short read continues at the
    // right byte.
    self->pos += static_cast<goffset>(got);
    return static_cast<gssize>(got);
}

// Closing has nothing to do, as the source is released in finalize.
static gboolean kesta_pdf_stream_close(GInputStream*, GCancellable*, GError**) {
    return TRUE;
}

static goffset kesta_pdf_stream_tell(GSeekable* seekable) {
    return KESTA_PDF_STREAM(seekable)->pos;
}

static gboolean kesta_pdf_stream_can_seek(GSeekable*) {
    return TRUE;
}

// Turns the offset into an absolute position from the start, the current position or the end. With
// a size of 1000, an offset of -100 from the end gives 900. Positions past the end are accepted
// and simply read as end of file.
static gboolean kesta_pdf_stream_seek(GSeekable* seekable, goffset offset, GSeekType type, GCancellable*,
                                      GError** error) {
    auto* self = KESTA_PDF_STREAM(seekable);
    const auto size = static_cast<goffset>((*self->source)->size());
    goffset base = 0;
    if (type == G_SEEK_CUR)
        base = self->pos;
    else if (type == G_SEEK_END)
        base = size;
    // Refuses a result below zero or above the largest goffset, testing before the addition so
    // that the sum cannot overflow. From base 3, an offset of -5 fails because 3 < 5. On failure
    // the position is unchanged.
    if ((offset < 0 && base < -offset) || (offset > 0 && base > G_MAXINT64 - offset)) {
        g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_INVALID_ARGUMENT, "seek out of range");
        return FALSE;
    }
    self->pos = base + offset;
    return TRUE;
}

static gboolean kesta_pdf_stream_can_truncate(GSeekable*) {
    return FALSE;
}

static gboolean kesta_pdf_stream_truncate(GSeekable*, goffset, GCancellable*, GError** error) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED, "read-only stream");
    return FALSE;
}

static void kesta_pdf_stream_class_init(KestaPdfStreamClass* klass) {
    G_OBJECT_CLASS(klass)->finalize = kesta_pdf_stream_finalize;
    auto* in = G_INPUT_STREAM_CLASS(klass);
    in->read_fn = kesta_pdf_stream_read;
    in->close_fn = kesta_pdf_stream_close;
}

static void kesta_pdf_stream_seekable_init(GSeekableIface* iface) {
    iface->tell = kesta_pdf_stream_tell;
    iface->can_seek = kesta_pdf_stream_can_seek;
    iface->seek = kesta_pdf_stream_seek;
    iface->can_truncate = kesta_pdf_stream_can_truncate;
    iface->truncate_fn = kesta_pdf_stream_truncate;
}

namespace kesta::platform {
namespace {

struct SurfaceFree {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};
struct CairoFree {
    void operator()(cairo_t* c) const { cairo_destroy(c); }
};
struct ErrorFree {
    void operator()(GError* e) const {
        if (e)
            g_error_free(e);
    }
};

class PopplerPdfPage final : public PdfPage {
public:
    explicit PopplerPdfPage(gio::ObjectPtr<PopplerPage> page) : page_(std::move(page)) {}

    PdfSize size() const override {
        PdfSize s;
        poppler_page_get_size(page_.get(), &s.width, &s.height);
        return s;
    }

    Result<std::vector<std::uint8_t>, PdfRenderError> render(double scale, std::uint32_t width,
                                                             std::uint32_t height) const override {
        // Drawn straight into the answer's memory: cairo's RGB24 rows are 4 bytes a pixel without
        // padding, and the bytes are reordered in place afterwards.
        if (width == 0 || height == 0 || width > 32767 || height > 32767 ||
            cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, static_cast<int>(width)) !=
                static_cast<int>(width) * 4)
            return fail(PdfRenderError::SurfaceFailed);
        // Widening the width to size_t first makes the product a size_t calculation. The buffer
        // must outlive the surface, which draws into it without owning it.
        std::vector<std::uint8_t> px(std::size_t{width} * height * 4);
        std::unique_ptr<cairo_surface_t, SurfaceFree> surface(
            cairo_image_surface_create_for_data(px.data(), CAIRO_FORMAT_RGB24, static_cast<int>(width),
                                                static_cast<int>(height), static_cast<int>(width) * 4));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
            return fail(PdfRenderError::SurfaceFailed);
        {
            // The inner scope destroys the drawing context, and with it its reference to the
            // surface, before the surface is flushed and released.
            std::unique_ptr<cairo_t, CairoFree> cr(cairo_create(surface.get()));
            if (cairo_status(cr.get()) != CAIRO_STATUS_SUCCESS)
                return fail(PdfRenderError::SurfaceFailed);
            // The buffer starts as zeros, which is black in RGB24, and a PDF page does not paint
            // its own paper. The white fill comes before the scaling and covers the whole surface.
            cairo_set_source_rgb(cr.get(), 1, 1, 1);
            cairo_paint(cr.get());
            cairo_scale(cr.get(), scale, scale);
            poppler_page_render(page_.get(), cr.get());
        }
        // Pending drawing must reach the buffer, and cairo must let go of it, before the loop
        // below rewrites the bytes.
        cairo_surface_flush(surface.get());
        surface.reset();
        // Native-endian 0xXXRRGGBB words to R, G, B, 255.
        for (std::size_t i = 0; i < px.size(); i += 4) {
            // The word is copied out whole before its four bytes are overwritten. For v =
            // 0x00112233 the shifts give 0x11, 0x22, 0x33, followed by the opaque alpha 255,
            // whatever the machine's byte order.
            std::uint32_t v;
            std::memcpy(&v, &px[i], 4);
            px[i] = static_cast<std::uint8_t>(v >> 16);
            px[i + 1] = static_cast<std::uint8_t>(v >> 8);
            px[i + 2] = static_cast<std::uint8_t>(v);
            px[i + 3] = 255;
        }
        return px;
    }

private:
    gio::ObjectPtr<PopplerPage> page_;
};

class PopplerPdfDocument final : public PdfDocument {
public:
    explicit PopplerPdfDocument(gio::ObjectPtr<PopplerDocument> doc) : doc_(std::move(doc)) {}

    int page_count() const override { return poppler_document_get_n_pages(doc_.get()); }

    std::unique_ptr<PdfPage> page(int index) const override {
        gio::ObjectPtr<PopplerPage> p(poppler_document_get_page(doc_.get(), index));
        if (!p)
            return nullptr;
        return std::make_unique<PopplerPdfPage>(std::move(p));
    }

private:
    gio::ObjectPtr<PopplerDocument> doc_;
};

class PopplerPdfEngine final : public PdfEngine {
public:
    Result<std::unique_ptr<PdfDocument>, PdfOpenError>
    open(std::shared_ptr<PdfByteSource> source) const override {
        // Read before the source is moved into the stream below, after which the local pointer is
        // empty.
        const auto size = source->size();
        gio::ObjectPtr<KestaPdfStream> stream(
            static_cast<KestaPdfStream*>(g_object_new(kesta_pdf_stream_get_type(), nullptr)));
        if (!stream)
            return fail(PdfOpenError::StreamFailed);
        stream->source = new std::shared_ptr<PdfByteSource>(std::move(source));
        GError* raw = nullptr;
        // Poppler takes its own reference to the stream, so the local one may go at the end of
        // this function while the document keeps reading.
        gio::ObjectPtr<PopplerDocument> doc(poppler_document_new_from_stream(
            G_INPUT_STREAM(stream.get()), static_cast<goffset>(size), nullptr, nullptr, &raw));
        std::unique_ptr<GError, ErrorFree> err(raw);
        if (!doc) {
            // Encryption is told apart so that the caller can report it; the other open errors
            // share one answer.
            if (err && err->domain == POPPLER_ERROR && err->code == POPPLER_ERROR_ENCRYPTED)
                return fail(PdfOpenError::Encrypted);
            return fail(PdfOpenError::CannotOpen);
        }
        return std::make_unique<PopplerPdfDocument>(std::move(doc));
    }
};

// The fake's documents: fixed page sizes, one more read of the source on every render.
class FakeDoc final : public PdfDocument {
public:
    FakeDoc(std::vector<PdfSize> pages, std::shared_ptr<PdfByteSource> src)
        : pages_(std::move(pages)), src_(std::move(src)) {}
    int page_count() const override { return static_cast<int>(pages_.size()); }
    std::unique_ptr<PdfPage> page(int index) const override {
        if (index < 0 || index >= page_count())
            return nullptr;
        class Page final : public PdfPage {
        public:
            Page(PdfSize s, std::shared_ptr<PdfByteSource> src) : s_(s), src_(std::move(src)) {}
            PdfSize size() const override { return s_; }
            Result<std::vector<std::uint8_t>, PdfRenderError> render(double, std::uint32_t w,
                                                                     std::uint32_t h) const override {
                // The byte read is thrown away; the read itself is what matters. An empty source
                // is skipped because its last offset would be -1.
                std::uint8_t last = 0;
                if (src_->size() > 0)
                    src_->get_bytes(&last, static_cast<std::int64_t>(src_->size() - 1), 1);
                // Opaque white of the requested size, whatever the scale: 2 by 3 pixels give 24
                // bytes of 255.
                return std::vector<std::uint8_t>(std::size_t{w} * h * 4, 255);
            }

        private:
            PdfSize s_;
            std::shared_ptr<PdfByteSource> src_;
        };
        return std::make_unique<Page>(pages_[static_cast<std::size_t>(index)], src_);
    }

private:
    std::vector<PdfSize> pages_;
    std::shared_ptr<PdfByteSource> src_;
};

} // namespace

const PdfEngine& poppler_pdf() {
    static const PopplerPdfEngine engine;
    return engine;
}

// Counts the attempt first, so failed opens are counted too, and holds the lock just for the
// counter. The whole source is then read before a configured failure is answered; `unreadable`
// wins when both flags are set.
Result<std::unique_ptr<PdfDocument>, PdfOpenError>
FakePdfEngine::open(std::shared_ptr<PdfByteSource> source) const {
    {
        std::lock_guard lock(mu_);
        ++opens_;
    }
    std::vector<std::uint8_t> all(static_cast<std::size_t>(source->size()));
    if (!all.empty())
        source->get_bytes(all.data(), 0, all.size());
    if (unreadable)
        return fail(PdfOpenError::CannotOpen);
    if (encrypted)
        return fail(PdfOpenError::Encrypted);
    return std::make_unique<FakeDoc>(pages, std::move(source));
}

int FakePdfEngine::opens() const {
    std::lock_guard lock(mu_);
    return opens_;
}

} // namespace kesta::platform
