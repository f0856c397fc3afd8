// The PSD composite reader on arbitrary file contents. The first byte picks the requested side, so
// both small and large reduction steps are reached; the rest is the file.
#include "kesta/decode/psd.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesta::decode;
    if (size < 1)
        return 0;
    const std::uint32_t max_side = 64u + 16u * data[0];
    ++data;
    --size;
    (void)psd::parse_header({data, size});
    static int fd = memfd_create("psd-fuzz", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    auto img = psd::decode(path, max_side);
    if (img && img->pixels.size() != std::size_t{img->width} * img->height * 4)
        std::abort();
    return 0;
}
