/*
 * Brings a client's picks down to the number the package includes, by moving photos from the
 * album's pick tag to a trim tag, and can take that back. The preview ranks one candidate per
 * picked photo and marks the weakest for dropping; it changes no tags. Apply takes the ids the
 * caller settled on, records what each item carried, then swaps the tags. Undo works from those
 * records and forgets them only once the tags are back, so the order of record, swap and forget
 * must hold. Photos are the unit of counting, items the unit of change, since a photo may have
 * twins.
 */
#include "dorsk/dorsk_trim.hpp"

#include "dorsk/dorsk.hpp"
#include "dorsk/errors.hpp"
#include "dorsk/feature.hpp"
#include "dorsk/marks.hpp"
#include "dorsk/refusals.hpp"
#include "dorsk/state.hpp"
#include "road/contract.hpp"
#include "road/wrapper.hpp"

#include "kesta/app/app.hpp"
#include "kesta/base/log.hpp"
#include "kesta/cloud/dorsk_client.hpp"
#include "kesta/core/library/hashes.hpp"
#include "kesta/core/library/listing.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/core/library/tags.hpp"
#include "kesta/core/library/xmp.hpp"
#include "kesta/dorsk/store.hpp"

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <unordered_set>
#include <vector>

namespace kesta::json {

// dupOf is the only optional key: it is set when the item is the lesser copy of another candidate.
template <>
struct Record<app::dorsk_trim::TrimItem> {
    using R = app::dorsk_trim::TrimItem;
    static constexpr std::string_view name = "TrimItem";
    static constexpr auto fields =
        StaticList{req("itemId", &R::item_id), req("fileName", &R::file_name), req("rating", &R::rating),
                   req("liked", &R::liked),    req("noted", &R::noted),        opt("dupOf", &R::dup_of),
                   req("drop", &R::drop)};
};

// target and tierName are optional because a preview also works without package data.
template <>
struct Record<app::dorsk_trim::TrimPreview> {
    using R = app::dorsk_trim::TrimPreview;
    static constexpr std::string_view name = "TrimPreview";
    static constexpr auto fields =
        StaticList{opt("target", &R::target), opt("tierName", &R::tier_name),   req("picked", &R::picked),
                   req("over", &R::over),     req("pickedTag", &R::picked_tag), req("trimmed", &R::trimmed),
                   req("items", &R::items)};
};

} // namespace kesta::json

namespace kesta::app::dorsk_trim {

// A higher score is kept longer. One star (100) outweighs a note and a like together (90), and
// being a duplicate cancels five stars: a noted, liked five-star item scores 590, but 90 as a
// duplicate.
std::int64_t keep_score(const TrimItem& item) {
    return 100 * item.rating + (item.noted ? 60 : 0) + (item.liked ? 30 : 0) - (item.dup_of ? 500 : 0);
}

// Returns every candidate, weakest first, with drop set on the first drop_count. Take items 10 and
// 11, both three stars and in one group, and item 12 with one star. Item 11 becomes a duplicate of
// 10 and scores -200, 12 scores 100 and 10 scores 300, so a drop_count of 1 drops 11.
std::vector<TrimItem> plan_trim(std::vector<TrimItem> candidates,
                                std::span<const std::vector<std::int64_t>> groups, std::int64_t drop_count) {
    // Serves two purposes: the rating lookup and the test of whether a group's id is a candidate
    // at all.
    std::map<std::int64_t, std::int64_t> rating_of;
    for (const auto& c : candidates)
        rating_of[c.item_id] = c.rating;
    std::map<std::int64_t, std::int64_t> dup_of;
    for (const auto& group : groups) {
        std::vector<std::int64_t> members;
        // Ids that are not candidates are ignored, so a duplicate always points at an item in the
        // same plan.
        for (std::int64_t id : group)
            if (rating_of.contains(id))
                members.push_back(id);
        // A group with fewer than two candidates left has no duplicate to mark.
        if (members.size() < 2)
            continue;
        // The comparator puts the higher rating first and, on a tie, the lower id, so the choice
        // does not depend on the order within the group.
        const std::int64_t best = *std::ranges::min_element(members, [&](std::int64_t a, std::int64_t b) {
            const auto ra = rating_of[a], rb = rating_of[b];
            return ra != rb ? ra > rb : a < b;
        });
        // The best item gets no mark from its own group. If an id appears in several groups, the
        // last one to mark it wins.
        for (std::int64_t id : members)
            if (id != best)
                dup_of[id] = best;
    }
    // Overwrites whatever marks came in with the candidates. This must precede the sort, because
    // keep_score reads dup_of.
    for (auto& c : candidates) {
        auto it = dup_of.find(c.item_id);
        c.dup_of = it == dup_of.end() ? std::nullopt : std::optional<std::int64_t>(it->second);
        c.drop = false;
    }
    // Stable, so equal scores keep the order they came in, and the same input always yields the
    // same plan.
    std::ranges::stable_sort(candidates, {}, keep_score);
    // A negative count becomes 0 and one beyond the list becomes its size, which keeps the loop
    // below in range.
    const auto n = static_cast<std::size_t>(
        std::clamp<std::int64_t>(drop_count, 0, static_cast<std::int64_t>(candidates.size())));
    for (std::size_t i = 0; i < n; ++i)
        candidates[i].drop = true;
    return candidates;
}

namespace args {
struct Album {
    std::int64_t album_id = 0;
    static constexpr auto keys() { return StaticList{cmd::key("albumId", &Album::album_id)}; }
};
// drop_ids may name any item of a photo, a twin included; apply works out the photo from it.
struct Apply {
    std::int64_t album_id = 0;
    std::vector<std::int64_t> drop_ids;
    static constexpr auto keys() {
        return StaticList{cmd::key("albumId", &Apply::album_id), cmd::key("dropIds", &Apply::drop_ids)};
    }
};
} // namespace args

namespace {

constexpr double kSimilarity = 0.9;

// The album with its picked tag, the first steps of all three commands.
struct Picked {
    core::dorsk::DorskAlbum album;
    std::string tag;
};

// Fails when the album cannot be read or picked_tag_of gives no tag, so each command stops here
// before it changes any tag.
Result<Picked, Failure> picked_album(core::Library& lib, std::int64_t album_id) {
    auto album = core::dorsk::dorsk_album(lib, album_id);
    if (!album)
        return fail(dorsk::store_err(album.error()));
    auto tag = dorsk::picked_tag_of(*album);
    if (!tag)
        return fail(std::move(tag.error()));
    // The tag is derived before this point because the album is moved away here.
    return Picked{std::move(*album), std::move(*tag)};
}

// A photo's own item, when it still has one, then its twins.
std::vector<std::int64_t> photo_items(const core::dorsk::DorskPhoto& photo) {
    std::vector<std::int64_t> ids;
    ids.reserve(photo.twins.size() + 1);
    if (photo.item_id)
        ids.push_back(*photo.item_id);
    ids.insert(ids.end(), photo.twins.begin(), photo.twins.end());
    return ids;
}

// The details of the photo's items that still exist, in photo_items order.
Result<std::vector<core::ItemDetail>, Failure> photo_details(core::Library& lib,
                                                             const core::dorsk::DorskPhoto& photo) {
    // The order matters to preview, which takes the first item with the pick and so prefers the
    // photo's own item over its twins.
    std::vector<core::ItemDetail> out;
    for (std::int64_t id : photo_items(photo)) {
        auto detail = lib.listing().item_detail(id);
        if (!detail)
            return fail(dorsk::store_err(detail.error()));
        // Two separate outcomes: a failed read ends the whole call, while an empty detail is an
        // item that is gone and is just left out.
        if (*detail)
            out.push_back(std::move(**detail));
    }
    return out;
}

bool carries(const core::ItemDetail& d, std::string_view tag) {
    return dorsk::has_tag(d.tags, tag);
}

// Either name counts. Apply writes only the one its english flag selects, so an album trimmed
// under the other setting must still be recognised.
bool carries_trim(const core::ItemDetail& d) {
    return carries(d, kTrimmedVi) || carries(d, kTrimmedEn);
}

// Whether a client left a note on any item of the photo.
bool any_noted(std::span<const core::ItemDetail> details, const std::unordered_set<std::int64_t>& noted_ids) {
    return std::ranges::any_of(details,
                               [&](const core::ItemDetail& d) { return noted_ids.contains(d.item.id); });
}

// The package's count and tier name; both null when the album is not on the service or this
// computer is not paired.
Result<void, Failure> package_of(const dorsk::DorskFeature& feature, const core::dorsk::DorskAlbum& album,
                                 TrimPreview& out) {
    // Asked for every album: following a server move may rewrite the stored addresses.
    auto paired = dorsk::paired_client(feature);
    // A pairing failure is not passed on: the preview goes ahead with no target. A paired computer
    // whose request fails does get the failure, below.
    if (!album.remote_id || !paired)
        return {};
    auto remote = paired->client->get_album(*album.remote_id);
    if (!remote)
        return fail(dorsk::shown(remote.error()));
    const cloud::Package& package = remote->package;
    out.target = package.included_count;
    // A tier id that is not in the tier list leaves the name null but keeps the count set above.
    if (package.tier_id) {
        auto tier = std::ranges::find(package.tiers, *package.tier_id, &cloud::PackageTier::id);
        if (tier != package.tiers.end())
            out.tier_name = tier->name;
    }
    return {};
}

// Builds one candidate per picked photo, compares their number with the package's count, and lets
// plan_trim choose. The locks are not consulted here, so the plan may suggest an item that apply
// then leaves alone.
Result<TrimPreview, Failure> preview(const dorsk::DorskFeature& feature, core::Library& lib,
                                     std::int64_t album_id) {
    auto picked = picked_album(lib, album_id);
    if (!picked)
        return fail(std::move(picked.error()));
    TrimPreview out;
    out.picked_tag = picked->tag;
    if (auto r = package_of(feature, picked->album, out); !r)
        return fail(std::move(r.error()));
    auto noted_ids = core::dorsk::dorsk_noted_items(lib);
    if (!noted_ids)
        return fail(dorsk::store_err(noted_ids.error()));
    // The list is requested without an album; that does no harm, because only this album's items
    // are looked up in it.
    const std::unordered_set<std::int64_t> noted_set(noted_ids->begin(), noted_ids->end());
    auto photos = core::dorsk::dorsk_photos(lib, album_id);
    if (!photos)
        return fail(dorsk::store_err(photos.error()));

    std::vector<TrimItem> candidates;
    // A photo whose own item and twin both carry the pick yields a single candidate, so it counts
    // once against the package.
    for (const auto& photo : *photos) {
        auto details = photo_details(lib, photo);
        if (!details)
            return fail(std::move(details.error()));
        if (details->empty())
            continue;
        // Counted before the test for the pick, because a photo that has been trimmed usually no
        // longer carries it and would be skipped below.
        if (std::ranges::any_of(*details, carries_trim))
            ++out.trimmed;
        auto first = std::ranges::find_if(*details, [&](const auto& d) { return carries(d, picked->tag); });
        if (first == details->end())
            continue;
        // Id, name and rating come from the first picked item, while a like or a note on any item
        // of the photo counts for the whole photo.
        TrimItem c;
        c.item_id = first->item.id;
        c.file_name = first->item.name;
        c.rating = first->item.rating;
        c.liked = std::ranges::any_of(*details, [](const auto& d) { return carries(d, kLiked); });
        c.noted = any_noted(*details, noted_set);
        candidates.push_back(std::move(c));
    }

    out.picked = static_cast<std::int64_t>(candidates.size());
    // With 45 picked and a target of 40, over is 5. Without a target, or at or below it, over
    // keeps its initial value.
    if (out.target && out.picked > *out.target)
        out.over = out.picked - *out.target;
    std::vector<std::vector<std::int64_t>> groups;
    // The costly step, only when something must go and there is a choice.
    if (out.over > 0 && candidates.size() >= 2) {
        std::vector<std::int64_t> ids;
        for (const auto& c : candidates)
            ids.push_back(c.item_id);
        // Similarity is only a refinement: if the search fails, groups stays empty and the plan
        // rests on ratings, notes and likes.
        if (auto found = lib.hashes().similar_groups(ids, static_cast<float>(kSimilarity)))
            groups = std::move(*found);
    }
    // The items come back ranked even when none has to go.
    out.items = plan_trim(std::move(candidates), groups, out.over);
    return out;
}

// The tag change of apply and undo; then the sidecars, whose failure is only a warning: the
// library keeps the change.
template <class Warn>
Result<void, Failure> swap_and_write(core::Library& lib, std::span<const std::int64_t> ids,
                                     std::span<const std::string> remove, std::span<const std::string> add,
                                     Warn&& warn) {
    // A failed swap returns before any sidecar is written, so sidecars are written only after the
    // library has taken the change.
    if (auto swapped = lib.tags().swap_tags(ids, remove, add); !swapped)
        return fail(dorsk::store_err(swapped.error()));
    if (auto wrote = lib.xmp().write_xmp_for(ids); !wrote)
        warn(wrote.error().text());
    return {};
}

// The ids of `ids` outside closed folders; none when the check fails, so that nothing locked is
// ever changed.
std::unordered_set<std::int64_t> open_ids(core::Library& lib, std::span<const std::int64_t> ids) {
    auto open = lib.locks().without_locked(ids);
    return open ? std::unordered_set<std::int64_t>(open->begin(), open->end())
                : std::unordered_set<std::int64_t>{};
}

// Only the items that carry the pick change, each recorded as it was first, so that undo gives
// back exactly what was there: a twin without the pick keeps its tags, an unpicked photo is not
// in the plan, and an item in a locked folder is never touched.
Result<std::uint64_t, Failure> apply(core::Library& lib, std::int64_t album_id,
                                     std::span<const std::int64_t> drop_ids, bool english) {
    // Works in two passes: collect every item with the pick in the chosen photos, then keep those
    // that are not locked. Returns the number of photos changed, not of items.
    auto picked = picked_album(lib, album_id);
    if (!picked)
        return fail(std::move(picked.error()));
    // Locked items drop out; a failed check keeps them all out.
    const auto wanted = open_ids(lib, drop_ids);
    if (wanted.empty())
        return 0;
    auto photos = core::dorsk::dorsk_photos(lib, album_id);
    if (!photos)
        return fail(dorsk::store_err(photos.error()));
    std::vector<core::dorsk::TrimBefore> before;
    std::vector<std::size_t> photo_of;
    for (std::size_t p = 0; p < photos->size(); ++p) {
        const auto items = photo_items((*photos)[p]);
        // One matching item selects the whole photo, so naming a twin also trims the photo's own
        // item if that carries the pick.
        if (std::ranges::none_of(items, [&](std::int64_t id) { return wanted.contains(id); }))
            continue;
        auto details = photo_details(lib, (*photos)[p]);
        if (!details)
            return fail(std::move(details.error()));
        for (const auto& d : *details)
            if (carries(d, picked->tag)) {
                // Records the item as picked, along with whether it already had a trim tag. Undo
                // reads that last flag to decide whether the trim tag may be removed.
                before.push_back({d.item.id, true, carries_trim(d)});
                // Parallel to before: photo_of[i] is the position of the photo that before[i]
                // belongs to.
                photo_of.push_back(p);
            }
    }
    std::vector<std::int64_t> candidates;
    for (const auto& b : before)
        candidates.push_back(b.item_id);
    // A second lock check is needed because the pass above can reach items the caller did not
    // name, such as a twin in a closed folder.
    const auto open = open_ids(lib, candidates);
    std::vector<core::dorsk::TrimBefore> changed;
    std::vector<std::int64_t> ids;
    // Holds photo positions, so a photo with two changed items adds 2 to ids but only 1 to the
    // returned count.
    std::unordered_set<std::size_t> hit;
    for (std::size_t i = 0; i < before.size(); ++i)
        if (open.contains(before[i].item_id)) {
            changed.push_back(before[i]);
            ids.push_back(before[i].item_id);
            hit.insert(photo_of[i]);
        }
    if (ids.empty())
        return 0;
    // Recorded before the change: should the change fail, undo would only put back what is there.
    if (auto noted = core::dorsk::dorsk_trim_note_before(lib, album_id, changed); !noted)
        return fail(dorsk::store_err(noted.error()));
    const std::string remove[] = {picked->tag};
    const std::string add[] = {std::string(english ? kTrimmedEn : kTrimmedVi)};
    if (auto r = swap_and_write(
            lib, ids, remove, add,
            [](const std::string& e) { log::warn(dorsk::kLogTarget, "dorsk: XMP sau Lọc bớt: {}", e); });
        !r)
        return fail(std::move(r.error()));
    return hit.size();
}

// Every trimmed item of the album goes back to what it was before the apply that trimmed it: the
// pick only where it had one, a trim tag it already carried kept. An item trimmed without a record
// (by hand, or in another library) loses its trim tag but gains no pick: a pick it never had is
// never added. Locked items are skipped, their records kept for an undo once they are open.
Result<std::uint64_t, Failure> undo(core::Library& lib, std::int64_t album_id) {
    // Collects the work for the whole album, drops what is locked, changes the tags group by group
    // and forgets the records last. Returns the number of photos touched.
    auto picked = picked_album(lib, album_id);
    if (!picked)
        return fail(std::move(picked.error()));
    auto records = core::dorsk::dorsk_trim_before(lib, album_id);
    if (!records)
        return fail(dorsk::store_err(records.error()));
    // Keyed by item for the lookup below; emplace keeps the first record if an item were listed
    // twice.
    std::map<std::int64_t, core::dorsk::TrimBefore> before;
    for (const auto& r : *records)
        before.emplace(r.item_id, r);
    auto photos = core::dorsk::dorsk_photos(lib, album_id);
    if (!photos)
        return fail(dorsk::store_err(photos.error()));
    // clear_trim removes both trim tags and add_pick gives the pick back. The two are independent,
    // which makes four kinds of work.
    struct Undo {
        std::int64_t item;
        std::size_t photo;
        bool clear_trim;
        bool add_pick;
    };
    std::vector<Undo> work;
    for (std::size_t p = 0; p < photos->size(); ++p) {
        auto details = photo_details(lib, (*photos)[p]);
        if (!details)
            return fail(std::move(details.error()));
        for (const auto& d : *details) {
            // A record decides over the tags the item has now. Recorded as picked and not trimmed,
            // it loses the trim tag and regains the pick; recorded as picked and already trimmed,
            // it regains the pick and keeps the trim tag.
            auto rec = before.find(d.item.id);
            if (rec != before.end())
                work.push_back({d.item.id, p, !rec->second.trimmed, rec->second.picked});
            else if (carries_trim(d))
                work.push_back({d.item.id, p, true, false});
        }
    }
    std::vector<std::int64_t> candidates;
    for (const auto& w : work)
        candidates.push_back(w.item);
    const auto open = open_ids(lib, candidates);
    // Must run before the list of restored items is built from work, since that is what keeps the
    // records of locked items.
    std::erase_if(work, [&](const Undo& w) { return !open.contains(w.item); });
    if (work.empty())
        return 0;
    // Both names are removed, so undo does not need to know which language apply used.
    const std::string trims[] = {std::string(kTrimmedVi), std::string(kTrimmedEn)};
    const std::string pick[] = {picked->tag};
    auto warn = [](const std::string& e) {
        log::warn(dorsk::kLogTarget, "dorsk: XMP sau Hoàn tác lọc bớt: {}", e);
    };
    // One change per kind of undo, each one transaction.
    for (const bool clear : {true, false})
        for (const bool add : {true, false}) {
            std::vector<std::int64_t> ids;
            for (const auto& w : work)
                if (w.clear_trim == clear && w.add_pick == add)
                    ids.push_back(w.item);
            // The kind that neither clears nor adds has no tags to change, but its items stay in
            // work and their records are still forgotten.
            if (ids.empty() || (!clear && !add))
                continue;
            // Both spans point into the local arrays above; an empty span means that side of the
            // swap does nothing.
            const auto remove = clear ? std::span<const std::string>(trims) : std::span<const std::string>{};
            const auto put = add ? std::span<const std::string>(pick) : std::span<const std::string>{};
            if (auto r = swap_and_write(lib, ids, remove, put, warn); !r)
                return fail(std::move(r.error()));
        }
    std::vector<std::int64_t> restored;
    std::unordered_set<std::size_t> counted;
    for (const auto& w : work) {
        restored.push_back(w.item);
        counted.insert(w.photo);
    }
    // Reached only when every group has gone through. If one fails earlier, the groups already
    // swapped stay so and all records remain, so a repeated undo finds the recorded items again.
    if (auto forgot = core::dorsk::dorsk_trim_forget_before(lib, album_id, restored); !forgot)
        return fail(dorsk::store_err(forgot.error()));
    return counted.size();
}

// The wrappers: arguments, the `lib` check, the body, "library-changed" when a photo moved.
template <class Rec, class Body>
void trim_command(const dorsk::DorskFeature& f, CommandCall& call, Body&& body) {
    // Rec must be default constructible, as dorsk_ctx is handed this object together with the
    // call. If no context comes back, the body is not run.
    Rec args;
    auto ctx = dorsk_cmd::dorsk_ctx(call, f.library(), args);
    if (!ctx)
        return;
    auto done = body(*ctx->lib, args);
    if (!done) {
        call.responder.fail(done.error());
        return;
    }
    // The result type selects the behaviour: apply and undo return a std::uint64_t count and
    // announce a change when it is above 0, while a preview never does. Giving either of them
    // another count type would silently end the announcement.
    if constexpr (std::is_same_v<typename decltype(done)::value_type, std::uint64_t>)
        if (*done > 0)
            f.library().changed_if_current(ctx);
    answer(call.responder, std::move(done));
}

void cmd_dorsk_trim_preview(const dorsk::DorskFeature& feature, CommandCall& call) {
    trim_command<args::Album>(feature, call, [&](core::Library& lib, const args::Album& a) {
        return preview(feature, lib, a.album_id);
    });
}

// The language is read when the command runs, so the trim tag follows the setting in force at that
// moment.
void cmd_dorsk_trim_apply(const dorsk::DorskFeature& feature, CommandCall& call) {
    trim_command<args::Apply>(feature, call, [&](core::Library& lib, const args::Apply& a) {
        return apply(lib, a.album_id, a.drop_ids, feature.english());
    });
}

void cmd_dorsk_trim_undo(const dorsk::DorskFeature& feature, CommandCall& call) {
    trim_command<args::Album>(feature, call,
                              [](core::Library& lib, const args::Album& a) { return undo(lib, a.album_id); });
}

} // namespace

// All three commands share one refusal list, as each starts with picked_album. The handlers hold
// the feature by reference, so it has to outlive them.
Result<void, std::string> register_dorsk_trim_commands(CommandRouter& router, dorsk::DorskFeature& f) {
    static constexpr auto& kRefusals = refusals<RefusalCode::not_found, dorsk_codes::trim_no_tag>;
    return router.declare(
        Owner::Dorsk, {
                          command<args::Album, TrimPreview, kRefusals>(
                              "dorsk_trim_preview", [&f](CommandCall& c) { cmd_dorsk_trim_preview(f, c); }),
                          command<args::Apply, std::uint64_t, kRefusals>(
                              "dorsk_trim_apply", [&f](CommandCall& c) { cmd_dorsk_trim_apply(f, c); }),
                          command<args::Album, std::uint64_t, kRefusals>(
                              "dorsk_trim_undo", [&f](CommandCall& c) { cmd_dorsk_trim_undo(f, c); }),
                      });
}

} // namespace kesta::app::dorsk_trim
