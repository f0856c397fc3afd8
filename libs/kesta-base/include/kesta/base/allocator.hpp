#pragma once
// The allocator's process-wide settings, made once at the start of a program, before its threads.

namespace kesta {

// Caps the C library's allocation arenas at 8. Uncapped, glibc gives up to eight arenas a
// processor, and each arena keeps the share of a large picture that a thread once decoded or
// encoded in it: a program whose pools work on big pictures from many threads would hold one such
// working set a thread. Capped, the threads share what was freed. Call it before any thread starts.
void cap_allocator_arenas();

} // namespace kesta
