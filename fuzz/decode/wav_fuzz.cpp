// Our WAV reader on arbitrary file contents: the chunk walk, then reads of varied sizes, a seek
// back and a seek past the end. Everything the file declares must be checked against its size.
#include "kesta/decode/audio.hpp"

#include <string>
#include <sys/mman.h>
#include <unistd.h>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace kesta::decode;
    static int fd = memfd_create("wav-fuzz", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
        return 0;
    static const std::string path = "/proc/self/fd/" + std::to_string(fd);
    auto wav = audio::Wav::open(path);
    if (!wav)
        return 0;
    std::vector<float> out;
    const std::size_t steps[] = {1, 7, 4096};
    for (int round = 0; round < 64; ++round) {
        auto n = wav->read(out, steps[round % 3]);
        if (!n || *n == 0)
            break;
        if (out.size() != *n * wav->channels())
            __builtin_trap();
    }
    (void)wav->seek(wav->frames() / 2);
    (void)wav->read(out, 3);
    (void)wav->seek(~std::uint64_t{0});
    if (auto n = wav->read(out, 10); n && *n != 0)
        __builtin_trap();
    return 0;
}
