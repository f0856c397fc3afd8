#pragma once
// Digests of card files, the read-back check of finished copies and the one place a run records
// a per-file error.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <kesta/base/channel.hpp>
#include <kesta/base/result.hpp>
#include <kesta/ingest/engine.hpp>
#include <kesta/ingest/error.hpp>
#include <kesta/ingest/store.hpp>

namespace kesta::ingest::engine {

// Exactly 16 lower-case hex digits, zero-padded: the form digests are stored and compared in.
std::string digest_text(std::uint64_t digest);

// XXH3-64 (seed 0, default secret) of the whole file, read `chunk` bytes at a time on this thread
// while a second thread hashes; at most four buffers exist at once. The file's cached pages are
// dropped first so a fresh copy is read back from the device. "hash thread" when the hashing
// thread failed.
Result<std::uint64_t, error::IoError> hash_file(const std::string& path, std::size_t chunk);

// A verifier thread's body: re-hashes each queued copy until the channel is closed and empty,
// marks matching copies verified in the card record and records the others. Ignores the cancel
// flag on purpose: what was queued before a cancel is still checked.
void verifier(Receiver<VerifyJob>& jobs, RunState& state);

// What a check of a card's copies found.
struct CopyCheck {
    std::uint64_t checked = 0;     // copies read
    std::vector<IngestErr> errors; // one per copy that does not match (verifyMismatch) or cannot be read
    store::CardStatus status;      // the card against its record afterwards
};

// Reads again every copy the card's record lists for the card's files (as the scan has them) and
// compares it with the digest taken from the card: the record then marks each copy read back as
// it was found, so a copy changed since its first read-back no longer makes the card safe. Copies
// of different destinations are read at the same time. Stops between copies once `stop` is set.
CopyCheck check_copies(const CardInfo& card, const store::Store& store, const std::atomic<bool>& stop);

// Sets the error's rel, appends it to the run's list and announces it, the sink called with no
// lock held.
void record_error(RunState& state, std::string_view rel, IngestErr error);

} // namespace kesta::ingest::engine
