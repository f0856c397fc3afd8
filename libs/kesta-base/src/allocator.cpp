#include "kesta/base/allocator.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace kesta {

void cap_allocator_arenas() {
#if defined(__GLIBC__)
    (void)mallopt(M_ARENA_MAX, 8);
#endif
}

} // namespace kesta
