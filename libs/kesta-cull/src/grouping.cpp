// Grouping of similar shots. Only exact-copy representatives are compared; each one against the
// members of the few groups its time neighbours (or, without a capture time, its input
// neighbours) already belong to, so the work stays near linear in the number of shots.
#include "kesta/cull/grouping.hpp"

#include "kesta/cull/hashes.hpp"
#include "kesta/cull/shot_facts.hpp"
#include "shot_compare.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstddef>
#include <limits>
#include <numeric>
#include <optional>

namespace kesta::cull::analysis {

// Named apart: other sources of this library may share a unity batch with this one.
namespace grouping_detail {

// Marks a shot that has no group yet, or that belongs to no set of copies.
constexpr std::size_t none = std::numeric_limits<std::size_t>::max();
constexpr std::size_t timed_look_back = 256;
constexpr std::size_t untimed_look_back = 8;
// The span limits a whole group from its first to its last shot, while the burst gap applies
// between neighbours in time.
constexpr std::int64_t group_span_ms = 60'000;
constexpr std::size_t untimed_span = 24;
constexpr std::int64_t burst_gap_ms = 2'000;

bool space(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

std::string_view trimmed(std::string_view s) {
    while (!s.empty() && space(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && space(s.back()))
        s.remove_suffix(1);
    return s;
}

// Blank text counts as missing, and ASCII letters are lowered, so " ABC " and "abc" name the same
// camera.
std::optional<std::string> camera_part(const std::optional<std::string>& s) {
    if (!s)
        return std::nullopt;
    std::string out(trimmed(*s));
    if (out.empty())
        return std::nullopt;
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// |a - b| <= w without overflow for any two capture times.
bool within(std::int64_t a, std::int64_t b, std::int64_t w) {
    // Unsigned subtraction gives the right distance even between the smallest and the largest
    // 64-bit time, where a signed one would overflow. w must not be negative, or the cast below
    // would make it huge.
    const std::uint64_t d = a >= b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                                   : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
    return d <= static_cast<std::uint64_t>(w);
}

// 2.5 s becomes 2500 ms. The upper cap keeps the cast defined for huge and infinite settings.
std::int64_t window_ms(float group_window_s) {
    double w = static_cast<double>(group_window_s) * 1000.0;
    if (!(w > 0)) // negative and NaN
        w = 0;
    return static_cast<std::int64_t>(std::min(w, 1e15));
}

// Working data for one input shot. in and face point into the caller's shots, so the span must
// outlive the grouping. rep is the shot's own index unless it is a copy of another.
struct Shot {
    const measure::ShotInput* in = nullptr;
    std::size_t rep = 0;
    std::size_t group = none; // only representatives carry one
    float norm = 0;
    const measure::FaceObservation* face = nullptr; // the main face
    std::optional<std::string> serial;              // trimmed, non-empty
    std::optional<std::string> make, model;
};

// Holds the groups while they grow. groups lists indices of representatives only, and join() is
// the one place that changes it, together with Shot::group. The limits w, t and h must be set
// before the first join.
struct Grouper {
    std::vector<Shot> shots;
    std::vector<std::vector<std::size_t>> groups;
    std::int64_t w = 0;
    float t = 0, h = 0;

    bool faces_pass(const Shot& a, const Shot& b) const {
        if (!a.face && !b.face)
            return true;
        // With a face in just one shot, the pair passes only if that face covers less than 0.5% of
        // the picture.
        if (!a.face || !b.face)
            return (a.face ? a.face : b.face)->area_ratio < 0.005f;
        const auto& fa = *a.face;
        const auto& fb = *b.face;
        // The negated comparisons here and below make a NaN fail the pair rather than pass it.
        if (!(compare::centre_distance(fa.bbox, fb.bbox) <= 0.8f))
            return false;
        const auto sizes = compare::face_sizes(fa.area_ratio, fb.area_ratio);
        // Face areas may differ by a factor of 1.3: 0.10 and 0.12 pass, 0.10 and 0.14 do not.
        if (!(sizes.larger <= 1.3f * sizes.smaller))
            return false;
        // Pose and body hash are compared only if both faces have them; a missing one rejects
        // nothing.
        if (fa.pose && fb.pose) {
            const auto& pa = *fa.pose;
            const auto& pb = *fb.pose;
            if (!(std::fabs(pa.yaw - pb.yaw) <= 12) || !(std::fabs(pa.pitch - pb.pitch) <= 12) ||
                !(std::fabs(pa.roll - pb.roll) <= 15) || !(std::fabs(pa.mouth_open - pb.mouth_open) <= 0.15f))
                return false;
        }
        if (fa.body_hash && fb.body_hash && compare::hamming(*fa.body_hash, *fb.body_hash) > 20)
            return false;
        return true;
    }

    // Two serials decide alone, whatever make and model say. Otherwise two unknown cameras match,
    // but a known and an unknown one do not.
    static bool camera_pass(const Shot& a, const Shot& b) {
        if (a.serial && b.serial)
            return *a.serial == *b.serial;
        const bool ka = a.make || a.model;
        const bool kb = b.make || b.model;
        if (!ka || !kb)
            return ka == kb;
        // Missing values compare too: the same make with a model on one side only is a different
        // camera.
        return a.make == b.make && a.model == b.model;
    }

    bool look_pass(const Shot& a, const Shot& b) const {
        const auto& ha = a.in->metrics.hashes;
        const auto& hb = b.in->metrics.hashes;
        const auto c = compare::cosine(a.in->embedding, a.norm, b.in->embedding, b.norm);
        if (!c)
            return compare::hamming(ha.phash, hb.phash) <= 10;
        // An infinite cosine would otherwise pass the comparison with h.
        if (!std::isfinite(*c))
            return false;
        // A cosine of at least t needs the hashes to agree as well; from h on it is enough alone.
        // With t = 0.9 and h = 0.965, a cosine of 0.93 passes at hash distance 12 but not at 20,
        // and 0.97 passes at either.
        return (*c >= t && compare::hamming(ha.dhash, hb.dhash) <= 14) || *c >= h;
    }

    bool pair_pass(const Shot& a, const Shot& b) const {
        const auto& ta = a.in->exif.captured_at_ms;
        const auto& tb = b.in->exif.captured_at_ms;
        // The capture times decide if both shots have one. Otherwise a coarse hash limit takes the
        // place of the time window, before the stricter tests.
        if (ta && tb) {
            if (!within(*ta, *tb, w))
                return false;
        } else if (compare::hamming(a.in->metrics.hashes.phash, b.in->metrics.hashes.phash) > 16) {
            return false;
        }
        return faces_pass(a, b) && camera_pass(a, b) && look_pass(a, b);
    }

    // Checks the spans the group would have with b in it. With members at 0 and 50 s, a shot at 70
    // s is refused even if it lies within the window of the last one. Shots without a time are
    // measured by input index instead, and a mixed group must keep both limits.
    bool group_pass(const std::vector<std::size_t>& members, std::size_t b) const {
        std::optional<std::int64_t> t_lo, t_hi;
        std::optional<std::size_t> i_lo, i_hi;
        auto add = [&](std::size_t i) {
            if (const auto& at = shots[i].in->exif.captured_at_ms) {
                t_lo = t_lo ? std::min(*t_lo, *at) : *at;
                t_hi = t_hi ? std::max(*t_hi, *at) : *at;
            } else {
                i_lo = i_lo ? std::min(*i_lo, i) : i;
                i_hi = i_hi ? std::max(*i_hi, i) : i;
            }
        };
        for (std::size_t m : members)
            add(m);
        add(b);
        if (t_lo && !within(*t_hi, *t_lo, group_span_ms))
            return false;
        return !i_lo || *i_hi - *i_lo <= untimed_span;
    }

    // Puts b into the first candidate group where it matches every member, so a chain of small
    // changes cannot link two unlike shots. Candidates come nearest neighbour first, which makes
    // their order matter. If none fits, b starts a group of its own.
    void join(std::size_t b, const std::vector<std::size_t>& candidates) {
        for (std::size_t g : candidates) {
            const auto& members = groups[g];
            if (!group_pass(members, b))
                continue;
            if (std::all_of(members.begin(), members.end(),
                            [&](std::size_t a) { return pair_pass(shots[a], shots[b]); })) {
                groups[g].push_back(b);
                shots[b].group = g;
                return;
            }
        }
        shots[b].group = groups.size();
        groups.push_back({b});
    }

    static void add_candidate(std::vector<std::size_t>& candidates, std::size_t g) {
        if (g != none && std::find(candidates.begin(), candidates.end(), g) == candidates.end())
            candidates.push_back(g);
    }
};

} // namespace grouping_detail

// Copies are reduced to representatives, these are grouped, and the copies are then added back.
// Groups of two or more shots are finally classified, sorted and numbered from 1.
std::vector<ShotGroup> group_similar(std::span<const measure::ShotInput> shots,
                                     const CullSettings& settings) {
    using namespace grouping_detail;
    const std::size_t n = shots.size();
    if (n < 2)
        return {};

    const bool mesh = mesh_seen(shots);
    Grouper g;
    g.w = window_ms(settings.group_window_s);
    g.t = settings.similarity_threshold;
    // h never falls below t, so a strict setting also tightens the test that ignores the hashes.
    g.h = std::max(g.t, 0.965f);
    g.shots.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto& s = g.shots[i];
        s.in = &shots[i];
        s.rep = i;
        s.norm = compare::norm(shots[i].embedding);
        if (const auto face = main_face(shots[i].faces, mesh))
            s.face = &shots[i].faces[*face];
        if (const auto& serial = shots[i].exif.camera_serial) {
            const auto t = trimmed(*serial);
            if (!t.empty())
                s.serial = std::string(t);
        }
        s.make = camera_part(shots[i].exif.camera_make);
        s.model = camera_part(shots[i].exif.camera_model);
    }

    // Exact copies are found whatever the setting says; it only decides the kind later.
    auto copy_sets = exact_copy_sets(compare::copy_candidates(shots));
    std::vector<std::size_t> copy_set_of(n, none);
    for (std::size_t k = 0; k < copy_sets.size(); ++k) {
        auto& set = copy_sets[k];
        // The earliest shot of a set becomes its representative, so the sort must come before
        // set.front() is read.
        std::stable_sort(set.begin(), set.end(),
                         [&](std::size_t a, std::size_t b) { return compare::earlier(shots[a], shots[b]); });
        for (std::size_t i : set) {
            g.shots[i].rep = set.front();
            copy_set_of[i] = k;
        }
    }

    // Copies enter neither list. A shot without copies is its own representative and enters one.
    std::vector<std::size_t> timed, untimed;
    for (std::size_t i = 0; i < n; ++i)
        if (g.shots[i].rep == i)
            (shots[i].exif.captured_at_ms ? timed : untimed).push_back(i);
    std::stable_sort(timed.begin(), timed.end(), [&](std::size_t a, std::size_t b) {
        const auto ta = *shots[a].exif.captured_at_ms, tb = *shots[b].exif.captured_at_ms;
        // Equal times are ordered by key, so the order in which shots were passed does not decide
        // between them.
        return ta != tb ? ta < tb : shots[a].key < shots[b].key;
    });

    std::vector<std::size_t> candidates;
    for (std::size_t p = 0; p < timed.size(); ++p) {
        const std::int64_t at = *shots[timed[p]].exif.captured_at_ms;
        candidates.clear();
        // Walks back from the nearest earlier shot and stops at the first one outside the window,
        // as those before it are farther still. The limit of 256 bounds the work in dense runs.
        for (std::size_t back = 1; back <= timed_look_back && back <= p; ++back) {
            const std::size_t q = timed[p - back];
            // Sorted by time, so an earlier shot is never later than `at`.
            if (!within(at, *shots[q].exif.captured_at_ms, g.w))
                break;
            Grouper::add_candidate(candidates, g.shots[q].group);
        }
        g.join(timed[p], candidates);
    }
    // Runs after the timed shots so that an untimed one can join their groups. The neighbours are
    // taken from the full input, not from untimed, and a copy among them leads to its
    // representative's group. That group may still be none, which add_candidate ignores.
    for (std::size_t i : untimed) {
        candidates.clear();
        for (std::size_t back = 1; back <= untimed_look_back && back <= i; ++back)
            Grouper::add_candidate(candidates, g.shots[g.shots[i - back].rep].group);
        g.join(i, candidates);
    }

    // Every shot joins its representative's group, in index order.
    std::vector<std::vector<std::size_t>> members(g.groups.size());
    // Index order matters here, since first_index is later read from the front of each list.
    for (std::size_t i = 0; i < n; ++i)
        if (const std::size_t grp = g.shots[g.shots[i].rep].group; grp != none)
            members[grp].push_back(i);

    std::vector<ShotFacts> facts;
    std::vector<float> scores;
    struct Built {
        GroupKind kind;
        std::vector<std::size_t> members;
        std::optional<std::int64_t> earliest;
        std::size_t first_index;
    };
    std::vector<Built> built;
    for (auto& m : members) {
        if (m.size() < 2)
            continue;
        // Scores are computed once, when the first group of two or more turns up. They cover all
        // shots, because the statistics are taken over the whole run and scores is indexed by
        // shot.
        if (facts.empty()) {
            facts.reserve(n);
            for (const auto& s : shots)
                facts.push_back(shot_facts(s, mesh));
            const RunStats stats = run_stats(facts);
            scores.reserve(n);
            for (const auto& f : facts)
                scores.push_back(score_shot(f, stats, settings, 1).score);
        }
        Built b{GroupKind::Similar, std::move(m), std::nullopt, 0};
        b.first_index = b.members.front(); // members were collected in index order
        const std::size_t set = copy_set_of[b.members.front()];
        // All members must come from the same copy set; shots in no set do not count as one.
        const bool one_set = std::all_of(b.members.begin(), b.members.end(),
                                         [&](std::size_t i) { return set != none && copy_set_of[i] == set; });
        std::vector<std::int64_t> times;
        for (std::size_t i : b.members)
            if (const auto& at = shots[i].exif.captured_at_ms)
                times.push_back(*at);
        std::sort(times.begin(), times.end());
        if (!times.empty())
            b.earliest = times.front();
        // A burst needs a capture time on every member and at most 2 s between neighbours. Times
        // of 0, 1.5 and 3 s qualify although the ends are 3 s apart; 0, 1.5 and 4 s do not.
        bool burst = times.size() == b.members.size();
        for (std::size_t k = 1; burst && k < times.size(); ++k)
            burst = within(times[k], times[k - 1], burst_gap_ms);
        // Exact takes precedence over burst. With the setting off, a set of copies is a burst if
        // its times fit, else it stays similar.
        if (settings.detect_exact_duplicates && !copy_sets.empty() && one_set)
            b.kind = GroupKind::Exact;
        else if (burst)
            b.kind = GroupKind::Burst;
        std::stable_sort(b.members.begin(), b.members.end(), [&](std::size_t x, std::size_t y) {
            return compare::better(scores[x], shots[x], scores[y], shots[y]);
        });
        built.push_back(std::move(b));
    }

    // Groups with a capture time come first, by their earliest one. first_index settles the rest,
    // and no two groups share it because a shot is in one group only.
    std::stable_sort(built.begin(), built.end(), [](const Built& a, const Built& b) {
        if (a.earliest.has_value() != b.earliest.has_value())
            return a.earliest.has_value();
        if (a.earliest && *a.earliest != *b.earliest)
            return *a.earliest < *b.earliest;
        return a.first_index < b.first_index;
    });

    std::vector<ShotGroup> out;
    out.reserve(built.size());
    for (const auto& b : built) {
        // Numbers follow the sorted order, so they are given only after the sort above.
        ShotGroup group{static_cast<std::uint32_t>(out.size() + 1), b.kind, {}};
        group.members.reserve(b.members.size());
        for (std::size_t i : b.members)
            group.members.push_back(shots[i].key);
        out.push_back(std::move(group));
    }
    return out;
}

} // namespace kesta::cull::analysis
