// read_meta on arbitrary bytes: the first byte picks the file name's extension and so the route
// (our PNG, WebP and HEIF EXIF locators with the EXIF walk behind them, the PSD header, the JPEG,
// raw and TIFF scans); the rest is the file, which the QuickTime box reader also walks in memory.
#include "kesta/decode/media.hpp"
#include "kesta/decode/meta.hpp"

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
    static const char* const kExt[] = {"png", "webp", "psd", "jpg", "tif", "dng", "gif", "heic"};
    const char* ext = kExt[data[0] % 8];
    ++data;
    --size;

    // A memory file reached through /proc, named with the chosen extension.
    static int fd = memfd_create("meta-fuzz", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    static std::string link = [] {
        char dir[] = "/tmp/meta-fuzz-XXXXXX";
        return std::string(mkdtemp(dir) ? dir : "/tmp");
    }();
    const std::string path = link + "/input." + ext;
    ::unlink(path.c_str());
    if (::symlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path.c_str()) != 0)
        return 0;
    (void)read_meta(path);
    (void)read_container_exif(path);
    (void)media::read_mov_meta(Source::from_bytes(std::vector<std::uint8_t>(data, data + size)));
    return 0;
}
