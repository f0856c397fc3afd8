#pragma once
// How wide one call of this library splits its work: the strip decoder and encoder, the resizer,
// orientation and the DNG, HDR, PSD and HEVC-grid decoders run on this many threads of their own.

namespace kesta::decode::par {

// min(kesta::processor_count(), 8).
unsigned worker_count();

} // namespace kesta::decode::par
