#include "kesta/base/allocator.hpp"

#include <unistd.h>

#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__)
#define KESTA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KESTA_ADDRESS_SANITIZER 1
#endif
#endif

#if defined(KESTA_ADDRESS_SANITIZER)
// The sanitiser's allocator; its header is not shipped with every compiler.
extern "C" void __sanitizer_purge_allocator();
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
#if defined(KESTA_ADDRESS_SANITIZER)
    // Under the address sanitiser its own allocator holds the memory, and glibc's stays unused:
    // malloc_trim would then be glibc's first call, which is not safe from two threads at once.
    __sanitizer_purge_allocator();
#else
    (void)malloc_trim(0);
#endif
    return true;
#else
    (void)bound;
    return false;
#endif
}

} // namespace kesta
