// A stem group's copies put in place as one.
#include "engine_place.hpp"

#include <algorithm>
#include <filesystem>
#include <unordered_set>
#include <utility>
#include <variant>

#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <kesta/base/claim_name.hpp>
#include <kesta/base/utf8.hpp>
#include <kesta/ingest/plan.hpp>
#include <kesta/ingest/verify.hpp>

#include "engine_detail.hpp"
#include "kesta/base/path_text.hpp"

namespace kesta::ingest::engine::detail {
namespace {

namespace fs = std::filesystem;
using error::IngestErrKind;

// Each destination moves its group at most this many times before the members still waiting
// there give up with noFreeName, as a single copy gives up after five taken names.
constexpr int kMaxMoves = 5;

// Members that failed, stopped or still count as differing are passed over by every step below.
bool in_play(const Member& m) {
    return m.got == Got::Copied || m.got == Got::Skipped;
}

// Drops the member's temporaries at every destination and takes it out of the group.
void drop(Member& m, ingest::detail::FileOps& ops) {
    for (std::size_t j = 0; j < m.spots.size(); ++j) {
        // Just temporaries are deleted. A file already in place, matched or kept stays on disk
        // when its member leaves the group.
        if (m.spots[j] == Spot::Temp)
            (void)ops.unlink(m.temps[j].c_str());
        m.spots[j] = Spot::None;
    }
}

// Cuts as many characters as m.ext has, so the target's name must end with an extension of that
// length: DSC_1.JPG with .JPG gives DSC_1.
std::string stem_of(const Member& m, std::size_t j) {
    const std::string name = utf8::lossy(fs::path(m.targets[j].path).filename().native());
    return m.ext.empty() ? name : name.substr(0, name.size() - m.ext.size());
}

// The first stem_n (n = 2 ...) under which every member still at `j` and the group's sidecar are
// free in `dir`, all claimed at once; none when every number is taken.
std::optional<std::string> free_stem(RunState& state, const std::vector<Member>& group, std::size_t j,
                                     const std::string& dir, const std::string& stem) {
    // One member in play with a sidecar is enough for the whole group to need a free .xmp name.
    bool sidecar = false;
    for (const auto& m : group)
        sidecar = sidecar || (m.sidecar && in_play(m) && m.spots[j] != Spot::None);
    return state.taken.with([&](Taken& taken) -> std::optional<std::string> {
        const auto& entries = taken.listing(dir);
        for (int n = 2; n <= 99'999; ++n) {
            const std::string base = stem + "_" + std::to_string(n);
            std::vector<std::string> names;
            for (const auto& m : group)
                if (in_play(m) && m.spots[j] != Spot::None)
                    names.push_back(base + m.ext);
            if (sidecar)
                names.push_back(base + ".xmp");
            // Catches names that collide inside the group, such as two members with the same
            // extension. No number can separate those, so the search ends with none.
            std::unordered_set<std::string> used;
            bool ok = true;
            for (const auto& name : names) {
                const std::string full = (fs::path(dir) / name).string();
                struct stat st{};
                // A name must be unclaimed by the run, absent from the folder's listing and absent
                // on disk. lstat does not follow links, so a dangling link counts as taken too.
                if (!used.insert(name_key(name)).second || taken.keys.contains(name_key(full)) ||
                    entries.contains(name_key(name)) || ::lstat(full.c_str(), &st) == 0) {
                    ok = false;
                    break;
                }
            }
            if (!ok)
                continue;
            // Claimed under the same lock as the check, and only once every name passed, so
            // another worker cannot take part of the set.
            for (const auto& name : names)
                taken.keys.insert(name_key((fs::path(dir) / name).string()));
            return base;
        }
        return std::nullopt;
    });
}

IngestErr no_free_name(const std::string& path) {
    IngestErr e;
    e.kind = IngestErrKind::noFreeName;
    e.detail = utf8::lossy(path);
    return e;
}

// Brings a group's files to their final names so that at each destination they share one stem.
// Each round writes what is missing as temporaries, then renames them; a taken name moves the
// whole group at that destination to a new stem and calls for another round. Member::spots
// records, per destination, how far each file has come.
struct Placer {
    RunState& state;
    Copier& copier;
    std::vector<Member>& group;
    IngestErrKind mismatch;
    // The stem each destination began with. New numbers are added to this one, so a second move
    // goes from DSC_1_2 to DSC_1_3 and not to DSC_1_2_2.
    std::vector<std::string> stems;
    // Calls of move so far, per destination.
    std::vector<int> moves;

    // A member fails as a whole: an error at one destination also drops its temporaries at the
    // others.
    void fail(Member& m, IngestErr err) {
        drop(m, copier.ops);
        m.got = Got::Failed;
        record_file_error(state, m.rel, std::move(err));
    }

    // The group leaves its stem at `j`: what is in place there goes along as a temporary would,
    // what was only compared or kept is written anew.
    void move(std::size_t j) {
        // Members share their folder at a destination, so whichever is found first gives it.
        const Member* first = nullptr;
        for (const auto& m : group)
            if (in_play(m) && m.spots[j] != Spot::None && !first)
                first = &m;
        if (!first)
            return;
        const std::string dir = fs::path(first->targets[j].path).parent_path().string();
        std::optional<std::string> base;
        // The count goes up before the test, so five moves may get a stem and the sixth call
        // leaves `base` empty, which fails every member still at this destination.
        if (++moves[j] <= kMaxMoves)
            base = free_stem(state, group, j, dir, stems[j]);
        for (auto& m : group) {
            if (!in_play(m) || m.spots[j] == Spot::None)
                continue;
            if (!base) {
                fail(m, no_free_name(m.targets[j].path));
                continue;
            }
            Spot& spot = m.spots[j];
            // The file in place becomes the source of the next rename, so its present path must be
            // saved before t.path changes below. A spot that is already Temp keeps its old
            // temporary name, under which its bytes were written.
            if (spot == Spot::Placed) {
                m.temps[j] = m.targets[j].path;
                spot = Spot::Temp;
            } else if (spot == Spot::Matched || spot == Spot::Kept) {
                // The existing file is left where it is, and a copy of the member is written under
                // the new stem.
                spot = Spot::Copy;
            }
            Target& t = m.targets[j];
            t.path = (fs::path(dir) / (*base + m.ext)).string();
            t.mode = TargetMode::Write;
            // An earlier comparison was with the old file and says nothing about the one to come.
            t.verified = false;
        }
    }

    // Writes every member's Copy spots from its source in one read.
    void copy_missing() {
        for (auto& m : group) {
            if (!in_play(m))
                continue;
            std::vector<Target> todo;
            std::vector<std::size_t> at;
            for (std::size_t j = 0; j < m.spots.size(); ++j) {
                if (m.spots[j] != Spot::Copy)
                    continue;
                // A copy of the target, so the flags changed here for the lanes do not alter the
                // member's own record.
                Target t = m.targets[j];
                t.mode = TargetMode::Write;
                t.deferred = false;
                todo.push_back(std::move(t));
                at.push_back(j);
            }
            if (todo.empty())
                continue;
            state.current.with([&](std::optional<std::string>& c) { c = m.rel; });
            auto copied = copier.copy(m.source, m.size, m.mtime_ms, todo);
            if (!copied) {
                if (auto* err = std::get_if<IngestErr>(&copied.error())) {
                    // False means the card is gone and the file is not reported as an error of its
                    // own. It then ends as Stopped below, like a copy that was stopped.
                    if (file_failed(state, m.rel, std::move(*err))) {
                        drop(m, copier.ops);
                        m.got = Got::Failed;
                        continue;
                    }
                }
                drop(m, copier.ops);
                m.got = Got::Stopped;
                continue;
            }
            // The source no longer gives the bytes of the earlier read. These spots are still
            // Copy, so drop would not find their temporaries and they are removed by name first.
            if (m.digest && *copied != *m.digest) {
                for (const auto& t : todo)
                    (void)copier.ops.unlink(temp_name(state.tag, t.path).c_str());
                drop(m, copier.ops);
                m.got = Got::Failed;
                state.files_done.fetch_add(1);
                record_error(state, m.rel, mismatch_error(mismatch, m, *copied));
                continue;
            }
            m.digest = *copied;
            m.rewritten = true;
            // The spots become Temp only after the digest check, and from then on drop and
            // rename_at take care of the files.
            for (std::size_t j : at) {
                m.spots[j] = Spot::Temp;
                m.temps[j] = temp_name(state.tag, m.targets[j].path);
            }
        }
    }

    // Renames the temporaries at `j` in member order; true when a name turned out to be taken.
    bool rename_at(std::size_t j) {
        for (auto& m : group) {
            if (!in_play(m) || m.spots[j] != Spot::Temp)
                continue;
            const fs::path dest = m.targets[j].path;
            const std::string temp = m.temps[j];
            // Under the lock of taken, so no two lanes of the application race for a name.
            auto placed = state.taken.with([&](Taken&) {
                // Only the wanted name is offered: picking another for a single member would split
                // the group's stem.
                return claim_free_name(
                    temp, [&](int k) { return k == 1 ? std::optional(dest) : std::nullopt; },
                    ClaimOps::system());
            });
            if (placed) {
                m.spots[j] = Spot::Placed;
                continue;
            }
            // Stops at once. Members renamed before this one are Placed and the rest still Temp,
            // and move handles both.
            if (placed.error().value() == EEXIST)
                return true;
            // Any other error costs this member alone; the others go on.
            fail(m, IngestErr::io(IngestErrKind::write, dest, placed.error()));
        }
        return false;
    }

    // The first member's targets give the number of destinations, so every member must have as
    // many. `moved` marks those whose group has to leave its stem before the first rename; missing
    // entries count as false.
    void run(std::vector<bool> moved) {
        const std::size_t n = group.empty() ? 0 : group.front().targets.size();
        stems.assign(n, {});
        moves.assign(n, 0);
        // Read before any move changes the target paths. A stem comes from the first member in
        // play that has a file there.
        for (std::size_t j = 0; j < n; ++j)
            for (const auto& m : group)
                if (in_play(m) && m.spots[j] != Spot::None && stems[j].empty())
                    stems[j] = stem_of(m, j);
        moved.resize(n, false);
        for (std::size_t j = 0; j < n; ++j)
            if (moved[j])
                move(j);
        // Ends because another round needs a move, and a destination past its last allowed move
        // has its waiting members failed, which leaves rename_at nothing to do there.
        for (;;) {
            // Comes first in each round because a move may have turned matched or kept files into
            // copies to write.
            copy_missing();
            bool again = false;
            for (std::size_t j = 0; j < n; ++j) {
                if (rename_at(j)) {
                    move(j);
                    again = true;
                }
            }
            if (!again)
                return;
        }
    }
};

} // namespace

// Keeps the dot and takes the last one: a.tar.gz gives .gz, while .hidden and README give nothing.
std::string extension_of(const std::string& path) {
    const std::string name = utf8::lossy(fs::path(path).filename().native());
    const auto dot = name.rfind('.');
    return dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
}

// Returns when the source has been read and End sent; the lanes may still be writing or flushing.
// Each successful start needs its finish, which waits for them and cleans up after a failure.
Result<PendingCopy, IngestErr> Copier::start(const std::string& source, std::uint64_t size,
                                             std::int64_t mtime_ms, const std::vector<Target>& targets) {
    return start_copy_using(state, lanes, source, size, mtime_ms, targets, ops);
}

Result<std::string, CopyErr> Copier::finish(Result<PendingCopy, IngestErr> started) {
    if (!started)
        return fail(CopyErr(std::move(started.error())));
    return finish_copy_using(state, std::move(*started), ops);
}

Result<std::string, CopyErr> Copier::copy(const std::string& source, std::uint64_t size,
                                          std::int64_t mtime_ms, const std::vector<Target>& targets) {
    return finish(start(source, size, mtime_ms, targets));
}

// True when the error says a destination is full and its path lies inside one of the run's
// destinations. A full disk elsewhere stays an ordinary file error.
bool destination_full(RunState& state, const IngestErr& err) {
    if (err.os != std::optional<std::string>("full"))
        return false;
    std::optional<std::size_t> j;
    for (std::size_t k = 0; k < state.options.dests.size() && !j; ++k)
        if (path_within(err.detail, state.options.dests[k], {.self = false}))
            j = k;
    if (!j)
        return false;
    // Only the first full destination replaces the -1 and stores its error. Later ones change
    // nothing but still return true, so callers do not report them per file.
    int none = -1;
    if (state.dest_full.compare_exchange_strong(none, static_cast<int>(*j)))
        state.full_error.with([&](std::optional<IngestErr>& e) { e = err; });
    return true;
}

// A file stopped by a full destination is neither counted as done nor listed, as that error
// belongs to the run.
void record_file_error(RunState& state, const std::string& rel, IngestErr err) {
    if (destination_full(state, err))
        return;
    state.files_done.fetch_add(1);
    record_error(state, rel, std::move(err));
}

bool file_failed(RunState& state, const std::string& rel, IngestErr err) {
    // A pulled card fails every file still to come: the first failure that finds the card gone
    // is its one error, the rest stopped with it and are not reported. The backup phase reads
    // the first copies, not the card.
    if (!state.backup_phase.load()) {
        if (state.card_removed.load())
            return false;
        // Among workers that find the card gone together, exchange returns false to just one, and
        // that one reports its error.
        if (state.card_gone() && state.card_removed.exchange(true))
            return false;
    }
    record_file_error(state, rel, std::move(err));
    return true;
}

IngestErr mismatch_error(IngestErrKind kind, const Member& m, const std::string& digest) {
    IngestErr e;
    e.kind = kind;
    if (kind == IngestErrKind::backupMismatch)
        e.detail = fmt::format("{}: {} ≠ {}", utf8::lossy(m.source), digest, m.digest.value_or(""));
    return e;
}

// Records where each target stands after its lanes have finished, ready for place_group. A skipped
// member stays Skipped. An empty digest means there is nothing to check, and the member keeps the
// one it has.
void take_copied(RunState& state, ingest::detail::FileOps& ops, Member& m, const std::string& digest,
                 IngestErrKind mismatch) {
    if (m.got != Got::Skipped)
        m.got = Got::Copied;
    m.spots.assign(m.targets.size(), Spot::None);
    m.temps.assign(m.targets.size(), {});
    for (std::size_t j = 0; j < m.targets.size(); ++j) {
        Target& t = m.targets[j];
        // Its spot stays None, so placing and cleaning up pass over it.
        if (t.deferred)
            continue;
        switch (t.mode) {
        case TargetMode::Write:
            m.spots[j] = Spot::Temp;
            m.temps[j] = temp_name(state.tag, t.path);
            break;
        case TargetMode::Compare:
            m.spots[j] = Spot::Matched;
            t.verified = true; // the whole file was compared and matched
            break;
        case TargetMode::Keep:
            m.spots[j] = Spot::Kept;
            break;
        }
    }
    // Checked after the spots are filled in, because drop finds the temporaries through them.
    if (m.digest && !digest.empty() && *m.digest != digest) {
        // The bytes are not the ones the run vouches for; the copies are not ours to keep.
        drop(m, ops);
        m.got = Got::Failed;
        state.files_done.fetch_add(1);
        record_error(state, m.rel, mismatch_error(mismatch, m, digest));
        return;
    }
    if (!digest.empty())
        m.digest = digest;
}

// Members must have been through take_copied, except those that differ, whose spots are set up
// here. The outcome is left in each member's `got`, `spots` and target paths.
void place_group(RunState& state, Copier& copier, std::vector<Member>& group, std::vector<bool> moved,
                 IngestErrKind mismatch) {
    for (auto& m : group) {
        if (m.got != Got::Differs)
            continue;
        // Its lanes kept nothing: every target but a kept one is written anew.
        m.got = Got::Copied;
        m.spots.assign(m.targets.size(), Spot::None);
        m.temps.assign(m.targets.size(), {});
        for (std::size_t j = 0; j < m.targets.size(); ++j)
            if (!m.targets[j].deferred)
                m.spots[j] = m.targets[j].mode == TargetMode::Keep ? Spot::Kept : Spot::Copy;
    }
    Placer{state, copier, group, mismatch, {}, {}}.run(std::move(moved));
}

} // namespace kesta::ingest::engine::detail
