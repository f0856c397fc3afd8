// The copy plan.
#include <kesta/ingest/plan.hpp>

#include <algorithm>
#include <filesystem>

#include <sys/stat.h>

#include <kesta/base/clock.hpp>
#include <kesta/base/file_text.hpp>
#include <kesta/base/utf8.hpp>
#include <kesta/ingest/template.hpp>
#include <kesta/ingest/xmp.hpp>

#include "kesta/base/path_text.hpp"
#include "saturate.hpp"

namespace kesta::ingest::engine {
namespace {

namespace fs = std::filesystem;
using ingest::detail::saturating_add;

struct NameParts {
    std::string folder; // as written; empty at the card root
    std::string stem;   // as written
    std::string ext;    // without the dot; empty when none
    bool has_ext = false;
};

NameParts split_rel(std::string_view rel) {
    NameParts out;
    std::string_view name = rel;
    if (auto slash = rel.rfind('/'); slash != std::string_view::npos) {
        out.folder = std::string(rel.substr(0, slash));
        name = rel.substr(slash + 1);
    }
    if (auto dot = name.rfind('.'); dot != std::string_view::npos && dot != 0) {
        out.stem = std::string(name.substr(0, dot));
        out.ext = std::string(name.substr(dot + 1));
        out.has_ext = true;
    } else {
        out.stem = std::string(name);
    }
    return out;
}

struct Reuse {
    std::string path;
    bool verified = false;
};

// The earliest recorded copy at destination `dest` that is still there with the right size.
std::optional<Reuse> recorded_copy(const store::FileRecord& rec, const std::string& dest,
                                   std::uint64_t size) {
    for (std::size_t k = 0; k < rec.dests.size(); ++k) {
        const std::string& p = rec.dests[k];
        if (!path_within(p, dest))
            continue;
        struct stat st{};
        if (::stat(p.c_str(), &st) != 0 || static_cast<std::uint64_t>(st.st_size) != size)
            continue;
        // Only a copy read back and found good counts as verified (a record of the old form keeps
        // its meaning: an empty list verified every copy).
        const bool verified = store::copy_state(rec, k) == store::CopyState::Verified;
        return Reuse{p, verified};
    }
    return std::nullopt;
}

enum class Probe { Taken, Write, Compare };

// A candidate in `dir` named `name`. A listed entry that differs from the name only in letter
// case takes it: on a case-sensitive volume the copy would land beside it and the library would
// pair the two as one shot.
Probe probe(Taken& taken, const std::string& dir, const std::string& name, const std::string& full,
            std::uint64_t size) {
    const auto& entries = taken.listing(dir);
    if (auto it = entries.find(name_key(name)); it != entries.end())
        for (const auto& spelling : it->second)
            if (spelling != name)
                return Probe::Taken;
    struct stat st{};
    if (::lstat(full.c_str(), &st) != 0)
        return Probe::Write;
    return S_ISREG(st.st_mode) && static_cast<std::uint64_t>(st.st_size) == size ? Probe::Compare
                                                                                 : Probe::Taken;
}

// Whether the sidecar name `name` in `dir` is free for a group whose sidecar holds `packet`: no
// case variant is listed, and nothing stands there but a file with exactly those bytes.
bool sidecar_fits(Taken& taken, const std::string& dir, const std::string& name, const std::string& full,
                  const std::string& packet) {
    const auto& entries = taken.listing(dir);
    if (auto it = entries.find(name_key(name)); it != entries.end())
        for (const auto& spelling : it->second)
            if (spelling != name)
                return false;
    struct stat st{};
    if (::lstat(full.c_str(), &st) != 0)
        return true;
    if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) != packet.size())
        return false;
    const auto text = read_file_text(full);
    return text && *text == packet;
}

std::string join(const std::string& dir, const std::string& name) {
    return (fs::path(dir) / name).string();
}

} // namespace

std::string name_key(std::string_view path) {
    return utf8::to_lower_full(utf8::lossy(path));
}

std::vector<Job> plan(const CardInfo& card, const RunOptions& options,
                      const std::map<std::string, store::FileRecord>& recorded, Taken& taken) {
    const std::int64_t offset = offset_ms(options);
    const std::int64_t show_ms = card.first_ms ? saturating_add(*card.first_ms, offset) : now_ms();
    const auto& dests = options.dests;

    // Groups in order of their first file; files keep card order inside a group.
    std::vector<std::vector<std::size_t>> groups;
    {
        std::map<std::pair<std::string, std::string>, std::size_t> index;
        for (std::size_t i = 0; i < card.files.size(); ++i) {
            auto [it, added] = index.try_emplace(card::stem_key(card.files[i].rel), groups.size());
            if (added)
                groups.emplace_back();
            groups[it->second].push_back(i);
        }
    }

    std::vector<Job> jobs;
    jobs.reserve(card.files.size());
    std::uint64_t seq = 0;
    for (const auto& group : groups) {
        ++seq;
        const auto is_shot = [&](std::size_t i) { return card.files[i].kind < CardFileKind::Audio; };
        const auto primary_it = std::find_if(group.begin(), group.end(), is_shot);
        const auto& primary = card.files[primary_it == group.end() ? group.front() : *primary_it];
        const std::int64_t shot = saturating_add(primary.shot_ms, offset);

        naming::NameCtx ctx;
        ctx.show = options.show;
        ctx.client = options.client;
        ctx.card = card.label;
        ctx.camera = card.cameras.empty() ? std::string() : card.cameras.front();
        ctx.original = split_rel(card.files[group.front()].rel).stem;
        if (auto seg = segments::segment_of(options.segments, shot)) {
            ctx.segment = options.segments[*seg].name;
            ctx.segno = *seg + 1;
        }
        ctx.shot_ms = shot;
        ctx.show_ms = show_ms;
        ctx.seq = seq;

        std::uint8_t maxr = 0;
        bool locked = false;
        for (auto i : group) {
            maxr = std::max(maxr, card.files[i].rating);
            locked = locked || card.files[i].locked;
        }
        const std::uint8_t stars = locked ? std::min<std::uint8_t>(std::max(options.lock_stars, maxr), 5)
                                          : std::min<std::uint8_t>(maxr, 5);
        const bool starred = locked || maxr != 0;

        const std::string folder = naming::render_folder(options.folder_template, ctx).string();
        const std::string stem = naming::render_stem(options.file_template, ctx);

        std::vector<NameParts> parts;
        for (auto i : group)
            parts.push_back(split_rel(card.files[i].rel));

        // Earlier copies the record still vouches for.
        std::vector<std::vector<std::optional<Reuse>>> reuse(group.size(),
                                                             std::vector<std::optional<Reuse>>(dests.size()));
        std::vector<std::optional<std::string>> known_hash(group.size());
        if (!recorded.empty() && !dests.empty()) {
            for (std::size_t g = 0; g < group.size(); ++g) {
                const auto& f = card.files[group[g]];
                auto rec = recorded.find(f.rel);
                if (rec == recorded.end() || rec->second.size != f.size ||
                    rec->second.mtime_ms != f.mtime_ms || rec->second.dests.empty())
                    continue;
                for (std::size_t j = 0; j < dests.size(); ++j) {
                    reuse[g][j] = recorded_copy(rec->second, dests[j], f.size);
                    if (reuse[g][j]) {
                        taken.keys.insert(name_key(reuse[g][j]->path));
                        known_hash[g] = rec->second.hash;
                    }
                }
            }
        }

        const auto first_photo = std::find_if(group.begin(), group.end(), [&](std::size_t i) {
            return card.files[i].kind == CardFileKind::Photo;
        });
        const bool has_card_xmp = std::any_of(group.begin(), group.end(), [&](std::size_t i) {
            return name_key(card.files[i].rel).ends_with(".xmp");
        });
        const bool sidecars = options.xmp && first_photo != group.end() && !has_card_xmp;
        // The packet this group's sidecars hold: one already standing under the name with exactly
        // these bytes is this card's own from an earlier run, anything else is another's.
        std::string packet;
        if (sidecars) {
            xmp::XmpShot shot;
            if (options.clock_offset_s != 0)
                shot.time_ms = saturating_add(card.files[*first_photo].shot_ms, offset);
            shot.stars = stars;
            packet = xmp::render(*options.xmp, shot);
        }

        std::vector<std::string> dirs;
        for (const auto& d : dests)
            dirs.push_back(folder.empty() ? d : join(d, folder));
        // A destination where every file of the group has its recorded copy needs no name; where
        // only some have, a recorded copy is kept only under the name the others get, so the
        // group is never split between two stems.
        std::vector<bool> all_reused(dests.size(), true);
        for (std::size_t j = 0; j < dests.size(); ++j)
            for (std::size_t g = 0; g < group.size(); ++g)
                all_reused[j] = all_reused[j] && reuse[g][j].has_value();

        // Name attempts: the rendered stem, then stem_2, stem_3 ... stem_10000.
        std::vector<std::vector<Target>> won;
        std::vector<std::string> won_sidecars;
        for (int n = 0; n < 10'000 && won.empty(); ++n) {
            const std::string base = n == 0 ? stem : stem + "_" + std::to_string(n + 1);
            std::unordered_set<std::string> used;
            std::vector<std::vector<Target>> targets(group.size());
            std::vector<std::string> cars;
            bool ok = true;
            // The generated sidecar is part of the name: another group's copy, or a sidecar that
            // is not this group's, takes it.
            if (sidecars) {
                for (std::size_t j = 0; ok && j < dests.size(); ++j) {
                    std::string car = join(dirs[j], base + ".xmp");
                    std::string key = name_key(car);
                    if (!all_reused[j] && (taken.keys.contains(key) || used.contains(key) ||
                                           !sidecar_fits(taken, dirs[j], base + ".xmp", car, packet)))
                        ok = false;
                    used.insert(std::move(key));
                    cars.push_back(std::move(car));
                }
            }
            for (std::size_t g = 0; ok && g < group.size(); ++g) {
                const auto& f = card.files[group[g]];
                for (std::size_t j = 0; ok && j < dests.size(); ++j) {
                    const std::string name = parts[g].has_ext ? base + "." + parts[g].ext : base;
                    std::string full = join(dirs[j], name);
                    if (reuse[g][j] && (all_reused[j] || reuse[g][j]->path == full)) {
                        targets[g].push_back(
                            Target{reuse[g][j]->path, reuse[g][j]->verified, false, TargetMode::Keep});
                        continue;
                    }
                    std::string key = name_key(full);
                    if (taken.keys.contains(key) || used.contains(key)) {
                        ok = false;
                        break;
                    }
                    const Probe p = probe(taken, dirs[j], name, full, f.size);
                    if (p == Probe::Taken) {
                        ok = false;
                        break;
                    }
                    used.insert(std::move(key));
                    targets[g].push_back(
                        Target{std::move(full), false, options.backup_later && j == 1,
                               p == Probe::Compare ? TargetMode::Compare : TargetMode::Write});
                }
            }
            if (ok) {
                taken.keys.insert(used.begin(), used.end());
                won = std::move(targets);
                won_sidecars = std::move(cars);
            }
        }
        if (won.empty())
            continue; // every name taken: the group stays uncopied

        for (std::size_t g = 0; g < group.size(); ++g) {
            const auto& f = card.files[group[g]];
            Job job;
            job.rel = f.rel;
            job.size = f.size;
            job.mtime_ms = f.mtime_ms;
            job.shot_ms = f.shot_ms;
            job.locked = f.locked;
            job.kind = f.kind;
            job.rating = f.rating;
            job.targets = std::move(won[g]);
            job.known_hash = known_hash[g];
            job.time_ms = saturating_add(f.shot_ms, offset);
            job.starred = starred;
            job.stars = stars;
            job.xmp = first_photo != group.end() && group[g] == *first_photo;
            job.group = seq;
            if (job.xmp)
                job.sidecars = won_sidecars;
            jobs.push_back(std::move(job));
        }
    }

    if (options.priority)
        std::stable_sort(jobs.begin(), jobs.end(),
                         [](const Job& a, const Job& b) { return a.starred && !b.starred; });
    return jobs;
}

} // namespace kesta::ingest::engine
