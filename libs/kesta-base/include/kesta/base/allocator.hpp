#pragma once
// The allocator's process-wide settings, made once at the start of a program, before its threads.

#include <cstddef>
#include <optional>

namespace kesta {

// Caps the C library's allocation arenas at 2 and fixes when it maps and unmaps memory itself.
// Uncapped, glibc gives up to eight arenas a processor, and each arena keeps the share of a large
// picture that a thread once decoded or encoded in it: a program whose pools work on big pictures
// from many threads would hold one such working set a thread. With two, the threads share what
// was freed (a picture takes few large blocks next to the work done on them). Blocks below
// 32 MiB come from the arenas, and a free gives memory back on its own only past 256 MiB at the
// top: left to glibc's sliding thresholds, a picture's buffers were mapped, or given back on free,
// and faulted in (and zeroed) again for the next picture. What to give back and when is then
// give_back_free_memory_over's call. Call it before any thread starts.
void cap_allocator_arenas();

// The process's resident bytes now; none where the system does not say.
std::optional<std::size_t> resident_bytes();

// Gives the allocator's free pages back to the system, but only once the process's resident size
// has passed `bound`: below it, what a picture freed stays for the next one, which then reuses it
// instead of faulting fresh pages in. Returns whether it gave back.
bool give_back_free_memory_over(std::size_t bound);

} // namespace kesta
