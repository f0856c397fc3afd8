#pragma once
// A byte vector whose growth leaves the new bytes unset, for buffers that a read fills at once:
// zeroing 16 MiB before every read of a copy costs as much as a pass over the bytes.

#include <cstdint>
#include <memory>
#include <vector>

namespace kesta {

template <class T>
struct DefaultInitAllocator : std::allocator<T> {
    template <class U>
    struct rebind {
        using other = DefaultInitAllocator<U>;
    };
    DefaultInitAllocator() = default;
    template <class U>
    DefaultInitAllocator(const DefaultInitAllocator<U>&) noexcept {}

    // Only the value-less form; with a value, allocator_traits constructs as usual.
    template <class U>
    void construct(U* p) noexcept(noexcept(::new(static_cast<void*>(p)) U)) {
        ::new (static_cast<void*>(p)) U;
    }
};

using ByteBuffer = std::vector<std::uint8_t, DefaultInitAllocator<std::uint8_t>>;

} // namespace kesta
