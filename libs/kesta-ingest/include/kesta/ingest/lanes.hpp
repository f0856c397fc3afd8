#pragma once
// Moving the bytes of one file: a worker reads the source once and hands every chunk, shared and
// unchanged, to a hashing lane and to one writing lane per destination, each a thread of its own
// behind a bounded channel. Copies are written under a temporary name and put in place without
// replacing anything; a same-size file already at the name is compared instead of written.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <kesta/base/byte_buffer.hpp>
#include <kesta/base/channel.hpp>
#include <kesta/base/claim_name.hpp>
#include <kesta/ingest/engine.hpp>

namespace kesta::ingest::engine {

// "." + file name + "." + tag + ".zelvik-part" beside `path`: the same card always writes the same
// final name through the same temporary, so a stale one of an interrupted run is found again.
std::string temp_name(std::string_view tag, const std::string& path);

// A free name beside `path`: stem "_" n (n = 2..99,999) and the extension, claimed in the run's
// `taken` under its lock, so two workers never pick the same one, whatever the letter case. A name
// is free when its lower-cased form is neither claimed nor a listed entry of the folder and
// nothing stands under it (links not followed). `path` itself when every number is taken.
// With `with_sidecar`, the candidate's ".xmp" beside it must be free too and is claimed with it.
std::string free_name(RunState& state, const std::string& path, bool with_sidecar = false);

// The XMP sidecar of a copy at `path`: the copy's stem and ".xmp", in its folder. A sidecar always
// follows its copy's final name, so a copy moved to a free name takes its sidecar along.
std::string sidecar_beside(const std::string& path);

struct Differs {
    friend bool operator==(Differs, Differs) = default;
};
struct Stopped {
    friend bool operator==(Stopped, Stopped) = default;
};
// Io, or a compared file that is not equal, or a worker that stopped reading (cancel, card gone).
using CopyErr = std::variant<IngestErr, Differs, Stopped>;
// A lane's one answer per file: the digest (hashing lane) or 0, or the failure.
using LaneAnswer = Result<std::uint64_t, CopyErr>;

using ChunkBuffer = std::shared_ptr<const ByteBuffer>;

struct WriteTo {
    std::string temp;
    std::int64_t sec = 0;
    std::int64_t nsec = 0;
    std::uint8_t slot = 0; // 0 for the file's first target
};
struct CompareWith {
    std::string path;
};
struct HashIt {};

struct Start {
    BoundedSender<LaneAnswer> reply;
    std::variant<WriteTo, CompareWith, HashIt> kind;
    std::shared_ptr<std::atomic<bool>> abort; // one per file, shared with all its lanes
};
struct Chunk {
    ChunkBuffer bytes;
};
struct End {
    bool complete = false;
};
using Msg = std::variant<Start, Chunk, End>;

// One worker's lanes, and its pool of chunk buffers (the pool belongs to the worker's thread).
struct Lanes {
    BoundedSender<Msg> hash;
    std::vector<BoundedSender<Msg>> writes;
    std::size_t capacity = 2;
    std::vector<std::shared_ptr<ByteBuffer>> pool;
};

// clamp(33,554,432 / chunk, 2, 8): about 32 MiB queued per lane.
std::size_t lane_capacity(std::uint64_t chunk);

struct PendingCopy {
    std::optional<BoundedReceiver<LaneAnswer>> hash;
    std::vector<BoundedReceiver<LaneAnswer>> writes; // selected targets in order
    std::vector<std::string> temps;
    std::optional<CopyErr> worker_error;
    std::uint64_t bytes = 0;
    std::uint64_t expected = 0;
};

// Runs `body` with one hashing lane and max(writes, 1) writing lanes, then closes them and waits
// for their threads. A lane whose thread cannot start, or that ends by an exception, is gone: the
// worker's next send to it fails with writeThread.
void with_lanes(RunState& state, std::size_t writes, const std::function<void(Lanes&)>& body);

// Creates the targets' folders, opens the source and streams it to the lanes of every selected
// target. An IngestErr when nothing could be started.
Result<PendingCopy, IngestErr> start_copy(RunState& state, Lanes& lanes, const std::string& source,
                                          std::uint64_t size, std::int64_t mtime_ms,
                                          const std::vector<Target>& targets);

// The lanes' answers: the digest text, or the failure, after which the file's temporaries are gone.
Result<std::string, CopyErr> finish_copy(RunState& state, PendingCopy pending);

// Puts the target's temporary in place under target.path, or a free name when that is taken
// (target.path changes then); five attempts. The temporary is removed on failure. A copy that
// carries a sidecar moves only to a name whose sidecar is free too.
Result<void, IngestErr> rename_into_place(RunState& state, Target& target, bool with_sidecar = false);
Result<void, IngestErr> rename_into_place(RunState& state, Target& target, const ClaimOps& ops,
                                          bool with_sidecar = false);

} // namespace kesta::ingest::engine
