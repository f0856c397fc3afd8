// The TIFF structure reader and the metadata walk on arbitrary bytes, both from memory and through
// a small head with chunked reads, so offsets near every boundary get exercised.
#include "kesta/decode/source.hpp"
#include "kesta/decode/tiff.hpp"
#include "kesta/decode/tiff_meta.hpp"

#include <algorithm>
#include <cstring>

namespace {

using namespace kesta::decode;

// Borrows the input without copying it, so the bytes must outlive the reader and whatever Source
// owns it; here both end within one fuzz run.
class BytesReader final : public ReadAt {
public:
    BytesReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
    kesta::Result<std::size_t, std::error_code> read_at(std::span<std::uint8_t> buf,
                                                        std::uint64_t offset) override {
        // An offset at or past the end is a successful read of zero bytes, not an error. Returning
        // here also keeps `size_ - offset` below from wrapping round.
        if (offset >= size_)
            return 0;
        // Reads near the end come back short: with 100 bytes of input, a 32-byte buffer at offset
        // 90 gets 10.
        std::size_t n = std::min<std::size_t>(buf.size(), size_ - offset);
        std::memcpy(buf.data(), data_ + offset, n);
        return n;
    }

private:
    const std::uint8_t* data_;
    std::size_t size_;
};

void walk_entries(const Source& src) {
    auto h = tiff::Header::parse(src, 0);
    if (!h)
        return;
    auto ifd = tiff::Ifd::read(*h, h->first_ifd);
    if (!ifd)
        return;
    for (std::uint32_t i = 0; i < ifd->count; ++i) {
        auto e = ifd->entry(i);
        // An entry that cannot be read is skipped rather than ending the walk, so the ones after
        // it are still tried.
        if (!e)
            continue;
        (void)e->uint(0);
        (void)e->uint(e->count - 1);
        (void)e->f64(0);
        (void)e->rational(0);
        (void)e->ascii();
        (void)e->bytes();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto mem = Source::from_bytes(std::vector<std::uint8_t>(data, data + size));
    (void)read_tiff_meta(mem, 0);
    // The guard leaves at least one byte beyond position 12.
    if (size > 12)
        (void)read_tiff_meta(mem, 12);
    walk_entries(mem);

    if (size > 0) {
        auto chunked = Source::from_reader(std::make_unique<BytesReader>(data, size), size, 64, 32);
        if (chunked) {
            (void)read_tiff_meta(*chunked, 0);
            walk_entries(*chunked);
            (void)chunked->read_embedded(size / 3, size / 2);
        }
    }
    return 0;
}
