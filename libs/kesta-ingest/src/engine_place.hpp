#pragma once
// Putting one stem group's copies in place as one: the files of a group (a raw file, its JPEG, a
// clip and its sidecar) share one name stem in every folder they land in. When any of their names
// turns out to be taken, by a same-size file of other content or by a file that appeared after the
// plan, the whole group moves to the first stem under which every member and the group's sidecar
// are free; copies already in place move along and compared or kept files are written anew.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <kesta/ingest/engine.hpp>
#include <kesta/ingest/lanes.hpp>

#include "file_ops.hpp"

namespace kesta::ingest::engine::detail {

// One worker's lanes and file layer, with the copy steps the workers share.
struct Copier {
    RunState& state;
    Lanes& lanes;
    ingest::detail::FileOps& ops;

    Result<PendingCopy, IngestErr> start(const std::string& source, std::uint64_t size, std::int64_t mtime_ms,
                                         const std::vector<Target>& targets);
    Result<std::string, CopyErr> finish(Result<PendingCopy, IngestErr> started);
    Result<std::string, CopyErr> copy(const std::string& source, std::uint64_t size, std::int64_t mtime_ms,
                                      const std::vector<Target>& targets);
};

// Where a member stands at one destination while its group is put in place.
enum class Spot : std::uint8_t {
    None,    // nothing to do there: deferred, or the member failed
    Temp,    // its bytes wait under `temps[j]` for the target's path
    Placed,  // at the target's path, put there by this group
    Matched, // the same-size file already at the path is identical
    Kept,    // the card record's earlier copy is still there
    Copy,    // to be written anew under the target's path
};

enum class Got : std::uint8_t { Waiting, Copied, Skipped, Differs, Stopped, Failed };

struct Member {
    std::string rel;
    std::string source;
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0;
    std::string ext; // with its dot; empty when the name has none
    std::vector<Target> targets;
    Got got = Got::Waiting;
    // What every copy must hash to once known: the record's digest of a kept file, the card's
    // digest in the backup phase, or the first copy's.
    std::optional<std::string> digest;
    std::vector<Spot> spots;
    std::vector<std::string> temps;
    bool sidecar = false;   // carries the group's sidecar
    bool rewritten = false; // a copy was written anew while the group was put in place
};

// The file's extension as free names keep it: from the last dot that is not the first character.
std::string extension_of(const std::string& path);

// Sets the member's spots from its targets once its copy answered with `digest` (empty: it had
// nothing to copy); the temporaries are the lanes' for each written target. A digest other than
// the one the member must have fails it with `mismatch`, its temporaries removed.
void take_copied(RunState& state, ingest::detail::FileOps& ops, Member& m, const std::string& digest,
                 error::IngestErrKind mismatch);

// The error of a copy whose bytes do not hash as they must: cardChanged carries no detail,
// backupMismatch "{source}: {digest} ≠ {expected}".
IngestErr mismatch_error(error::IngestErrKind kind, const Member& m, const std::string& digest);

// An error of a destination that has run out of space ends the run with one fatal error naming
// it: the first one marks the destination (and is kept for the fatal error's OS reason), and
// neither it nor the ones that follow is recorded.
bool destination_full(RunState& state, const IngestErr& err);

// A file's error, recorded unless the run has already been told why it stops.
void record_file_error(RunState& state, const std::string& rel, IngestErr err);

// A copy that failed with `err`: recorded (true), or, when it is the card that went, only the
// first such failure is and the rest stopped with it (false: nothing recorded, not counted).
bool file_failed(RunState& state, const std::string& rel, IngestErr err);

// Puts every member that was copied or skipped in place at each destination, moving the group to
// a free stem when a name is taken or a compared file differed (`moved` lists those
// destinations), and writing anew whatever the move leaves behind. A member that fails on the way
// is recorded with its error and counts as failed; `mismatch` names a copy whose bytes do not hash
// as they must (cardChanged, or backupMismatch in the backup phase).
void place_group(RunState& state, Copier& copier, std::vector<Member>& group, std::vector<bool> moved,
                 error::IngestErrKind mismatch);

} // namespace kesta::ingest::engine::detail
