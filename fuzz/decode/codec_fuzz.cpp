// The raster codec front end on arbitrary bytes: format sniffing, our own EXIF and JPEG segment
// walks, and every codec under tight limits. The first byte picks the file name's extension, so
// the fallback by name is exercised too; the rest is the file.
#include "kesta/decode/codec.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesta::decode;
    if (size < 1)
        return 0;
    static const char* const kExt[] = {"png", "jpg", "gif", "bmp", "tif", "webp", "bin"};
    const char* ext = kExt[data[0] % 7];
    ++data;
    --size;
    (void)codec::exif_orientation({data, size});

    // A memory file reached through /proc, named with the chosen extension.
    static int fd = memfd_create("codec-fuzz", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    static std::string link = [] {
        char dir[] = "/tmp/codec-fuzz-XXXXXX";
        return std::string(mkdtemp(dir) ? dir : "/tmp");
    }();
    const std::string path = link + "/input." + ext;
    ::unlink(path.c_str());
    if (::symlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path.c_str()) != 0)
        return 0;

    codec::Limits limits;
    limits.max_width = 4096;
    limits.max_height = 4096;
    limits.max_alloc = 64u << 20;
    auto dec = codec::open(path, limits);
    if (dec)
        (void)(*dec)->read_rgba();
    return 0;
}
