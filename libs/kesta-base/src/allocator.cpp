#include "kesta/base/allocator.hpp"

#include <unistd.h>

#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kesta {

void cap_allocator_arenas() {
#if defined(__GLIBC__)
    (void)mallopt(M_ARENA_MAX, 2);
    (void)mallopt(M_MMAP_THRESHOLD, 32 << 20);
    (void)mallopt(M_TRIM_THRESHOLD, 256 << 20);
#endif
}

std::optional<std::size_t> resident_bytes() {
    std::FILE* f = std::fopen("/proc/self/statm", "re");
    if (!f)
        return std::nullopt;
    unsigned long size = 0, resident = 0;
    const int read = std::fscanf(f, "%lu %lu", &size, &resident);
    std::fclose(f);
    const long page = sysconf(_SC_PAGESIZE);
    if (read != 2 || page <= 0)
        return std::nullopt;
    return static_cast<std::size_t>(resident) * static_cast<std::size_t>(page);
}

bool give_back_free_memory_over(std::size_t bound) {
#if defined(__GLIBC__)
    const auto resident = resident_bytes();
    if (resident && *resident <= bound)
        return false;
    (void)malloc_trim(0);
    return true;
#else
    (void)bound;
    return false;
#endif
}

} // namespace kesta
