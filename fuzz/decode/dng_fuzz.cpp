// The DNG fast path over a source in memory: qualification, the tile workers and development on
// arbitrary bytes. Mosaics above 1 megasample are only qualified, so each run stays quick; a tiny
// file may legitimately ask for 200,000,000 zero samples, which is slow rather than interesting.
// The same bytes as a file through the region reader: every part it reads of a file the whole
// development takes equals that part of the whole picture.
#include "kesta/decode/dng.hpp"
#include "kesta/decode/region.hpp"

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// One file in memory, rewritten for every input.
const std::string& file_of(const std::uint8_t* data, std::size_t size) {
    static const int fd = ::memfd_create("dng-fuzz", MFD_CLOEXEC);
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        std::abort();
    return path;
}

void same_parts(const kesta::decode::region::Picture& pic, const kesta::decode::RgbaImage& whole) {
    using kesta::decode::region::Rect;
    if (pic.width() != whole.width || pic.height() != whole.height)
        std::abort();
    const std::uint32_t w = whole.width, h = whole.height;
    for (const Rect& r : {Rect{0, 0, w, h}, Rect{w / 3, h / 2, w - w / 3, h - h / 2}, Rect{w - 1, 0, 1, h}}) {
        auto part = pic.read(r);
        if (!part)
            continue;
        for (std::uint32_t y = 0; y < r.height; ++y)
            if (std::memcmp(part->pixels.data() + std::size_t{y} * part->row_bytes(),
                            whole.pixels.data() + (std::size_t{r.y + y} * w + r.x) * 4,
                            part->row_bytes()) != 0)
                std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesta::decode;
    const Source src = Source::from_bytes(std::vector<std::uint8_t>(data, data + size));
    auto job = dng::qualify(src);
    if (!job || std::uint64_t{job->width} * job->height > 1'000'000)
        return 0;
    auto whole = dng::try_fast_path(src);
    auto pic = region::open(file_of(data, size));
    if (whole && pic)
        same_parts(**pic, *whole);
    return 0;
}
