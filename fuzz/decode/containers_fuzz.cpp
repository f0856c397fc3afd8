// The container scanners (JPEG markers and MPF, RAF, ISO-BMFF boxes and CR3, TIFF raws) on
// arbitrary bytes, as they are and behind the RAF and CR3 signatures so every branch is reached,
// both from memory and through a small head with chunked reads.
#include "kesta/decode/bmff.hpp"
#include "kesta/decode/jpeg_scan.hpp"
#include "kesta/decode/raw.hpp"
#include "kesta/decode/source.hpp"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace {

using namespace kesta::decode;

class BytesReader final : public ReadAt {
public:
    explicit BytesReader(std::vector<std::uint8_t> data) : data_(std::move(data)) {}
    kesta::Result<std::size_t, std::error_code> read_at(std::span<std::uint8_t> buf,
                                                        std::uint64_t offset) override {
        if (offset >= data_.size())
            return 0;
        std::size_t n = std::min<std::size_t>(buf.size(), data_.size() - offset);
        std::memcpy(buf.data(), data_.data() + offset, n);
        return n;
    }

private:
    std::vector<std::uint8_t> data_;
};

void scan_all(const Source& src) {
    (void)jpeg::scan_container(src);
    (void)raw::scan_container(src);
    (void)bmff::scan_cr3(src);
    bmff::Boxes it(src, 0, src.file_len());
    while (auto b = it.next()) {
        (void)bmff::jpeg_in_box(src, *b, 20);
        (void)bmff::hevc_preview(src, b->start, b->end);
        (void)bmff::first_sample(src, b->payload, b->end);
    }
}

void run(std::vector<std::uint8_t> bytes) {
    (void)jpeg::walk_markers(bytes);
    scan_all(Source::from_bytes(bytes));
    if (bytes.empty())
        return;
    const std::uint64_t len = bytes.size();
    auto chunked = Source::from_reader(std::make_unique<BytesReader>(std::move(bytes)), len, 64, 32);
    if (chunked)
        scan_all(*chunked);
}

std::vector<std::uint8_t> with_prefix(std::string_view prefix, const std::uint8_t* data, std::size_t size) {
    std::vector<std::uint8_t> out(prefix.begin(), prefix.end());
    out.insert(out.end(), data, data + size);
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace std::string_view_literals;
    run(std::vector<std::uint8_t>(data, data + size));
    run(with_prefix("FUJIFILMCCD-RAW "sv, data, size));
    run(with_prefix("\0\0\0\x18"
                    "ftypcrx \0\0\0\1crx isom"sv,
                    data, size));
    run(with_prefix("\xFF\xD8"sv, data, size));
    return 0;
}
