// The work of one client result on one item, and the comment and tag steps it needs.
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/edit.hpp"
#include "kesta/core/fts.hpp"
#include "kesta/core/json_documents.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/core/tag_key.hpp"
#include "kesta/core/tags.hpp"
#include "kesta/dorsk/apply.hpp"

#include <algorithm>
#include <set>

namespace kesta::core::dorsk {

namespace {

// Counted in Unicode scalar values, not bytes, and applied after trimming, so outer blanks use up
// none of it.
constexpr std::size_t kMaxClientCommentChars = 10000;
// Stands in for a text that is blank after trimming, so a region drawn without words still gets a
// comment with visible text.
constexpr std::string_view kEmptyClientComment = "Vùng khoanh của khách";

// The first `n` scalar values of the text.
std::string_view comment_prefix_chars(std::string_view s, std::size_t n) {
    // `pos` is a byte offset that moves one whole scalar per turn, so the cut cannot split a
    // multi-byte character: two scalars of "với" end at byte 4 (1 + 3). A text that runs out
    // before `n` comes back whole. The result is a view into `s`, which must outlive it.
    std::size_t pos = 0;
    for (std::size_t i = 0; i < n; ++i)
        if (!utf8::next(s, pos))
            return s;
    return s.substr(0, pos);
}

// An absent label still yields a value, so a label event has both "from" and "to" even when the
// label is set for the first time or cleared.
json::Value label_event_value(const std::optional<std::string>& s) {
    return s ? json::Value(*s) : json::Value();
}

json::Value from_to_payload(json::Value from, json::Value to) {
    json::Object o;
    o.emplace("from", std::move(from));
    o.emplace("to", std::move(to));
    return o;
}

struct ApplyItemMarks {
    std::int64_t rating = 0;
    std::optional<std::string> label;
};

// Expects the item to exist: a missing row is an error here, not an unrated item.
Result<ApplyItemMarks, CoreError> read_item_marks(Connection& conn, std::int64_t item_id) {
    KESTA_TRY(st, conn.prepare_cached("SELECT rating, label FROM items WHERE id=?"));
    KESTA_CHECK(st.bind(1, item_id));
    KESTA_TRY(found, st.step());
    if (!found)
        return fail(CoreError::sqlite("query returned no rows"));
    KESTA_TRY(rating, st.get_i64(0));
    KESTA_TRY(label, st.get_opt_text(1));
    return ApplyItemMarks{rating, std::move(label)};
}

// Step 2: the rating, only with the switch on. Answers the conflict, if any.
Result<std::optional<DorskConflict>, CoreError>
apply_client_rating(Connection& conn, const ApplyContext& ctx, std::int64_t item_id,
                    std::string_view file_name, std::int64_t current, AppliedState& applied,
                    const DorskResultPhoto& photo, DorskChanged& changed, bool& sidecar) {
    // `last` is the rating the item should still have if the studio left it alone: the one applied
    // last, else the base, else the current one. With nothing recorded, `last` equals `current`,
    // so a first result is applied without a conflict.
    const std::int64_t base = applied.base_rating.value_or(current);
    const std::int64_t last = applied.applied_rating.value_or(base);
    const std::int64_t client = std::clamp<std::int64_t>(photo.rating, 0, 5);
    // The studio has not touched the rating since, so the client's may replace it. With base 2, a
    // client rating of 4 gives 4; if the client later sends 0, the item goes back to 2.
    if (current == last) {
        // A withdrawn rating gives the item back the one it had before the album.
        const std::int64_t target = photo.rating > 0 ? client : base;
        if (target != current) {
            KESTA_CHECK(apply_rating(conn, item_id, current, target, ctx.now_ms, ctx.actor));
            ++changed.ratings;
            sidecar = true;
        }
        // Recorded even when the item already had the target rating, because the next result is
        // compared with this value.
        applied.applied_rating = target;
        return std::optional<DorskConflict>();
    }
    // From here on the studio's rating differs from the last applied one. It stays, without a
    // conflict, when the client gave no rating or the same one; `applied_rating` is left alone
    // too.
    if (photo.rating <= 0 || client == current)
        return std::optional<DorskConflict>();
    // Reported whoever wins, with the studio's rating as it was before any write. With 4 applied,
    // 3 set by the studio and 5 from the client, the conflict holds 3 and 5. If the studio wins,
    // nothing is written and `applied_rating` stays 4, so the same result raises the conflict
    // again.
    DorskConflict conflict{item_id,  std::string(file_name),
                           "rating", current,
                           client,   ctx.opts.client_wins ? "client" : "studio"};
    if (ctx.opts.client_wins) {
        KESTA_CHECK(apply_rating(conn, item_id, current, client, ctx.now_ms, ctx.actor));
        ++changed.ratings;
        sidecar = true;
        applied.applied_rating = client;
    }
    return std::optional<DorskConflict>(std::move(conflict));
}

// Step 3: the pick as the album's picked tag.
Result<void, CoreError> apply_pick(Connection& conn, const ApplyContext& ctx, std::int64_t item_id,
                                   bool selected, bool twin, AppliedState& applied, DorskChanged& changed,
                                   bool& sidecar) {
    // Works on changes of `applied_picked`, not on the item's tags: a repeated result writes
    // nothing, and a picked tag the studio took off is not put back while the pick stands. The
    // withdrawal is counted before the branches below, which overwrite the flag it depends on.
    const std::string tag(utf8::trim(ctx.kesta.picked_tag));
    // A pick is the photo's: its twins follow it without counting again.
    if (!selected && applied.applied_picked && !twin)
        ++changed.picks_removed;
    // Without a tag name the pick is only remembered, so later withdrawals are still noticed and
    // counted.
    if (tag.empty()) {
        applied.applied_picked = selected;
        return {};
    }
    if (selected && !applied.applied_picked) {
        KESTA_TRY(gained,
                  add_tags_in(conn, std::span(&item_id, 1), std::span(&tag, 1), ctx.now_ms, ctx.actor));
        changed.tags_added += gained;
        applied.applied_picked = true;
        sidecar = true;
    } else if (!selected && applied.applied_picked) {
        KESTA_TRY(removed, remove_tags_in(conn, item_id, std::span(&tag, 1), ctx.now_ms, ctx.actor));
        // The studio may have taken the tag off already; then nothing is counted, but the pick is
        // still cleared below.
        if (removed) {
            ++changed.tags_removed;
            sidecar = true;
        }
        applied.applied_picked = false;
    }
    return {};
}

// Step 4: the picked label; a label of the studio's is never overwritten nor taken away.
Result<void, CoreError> apply_pick_label(Connection& conn, const ApplyContext& ctx, std::int64_t item_id,
                                         bool selected, const std::optional<std::string>& current_label,
                                         AppliedState& applied, DorskChanged& changed, bool& sidecar) {
    const auto& label = ctx.kesta.picked_label;
    if (!label)
        return {};
    if (selected) {
        // Only an unlabelled item gets the label, and only then is it recorded as the album's. A
        // label already there leaves `applied_label` as it was.
        if (!current_label) {
            KESTA_CHECK(apply_label(conn, item_id, std::nullopt, *label, ctx.now_ms, ctx.actor));
            ++changed.labels;
            sidecar = true;
            applied.applied_label = *label;
        }
        return {};
    }
    if (!applied.applied_label)
        return {};
    // The label is removed only while it is still the one recorded. If the studio has since chosen
    // another, that one stays and just the record is dropped.
    if (current_label && *current_label == *applied.applied_label) {
        KESTA_CHECK(apply_label(conn, item_id, current_label, std::nullopt, ctx.now_ms, ctx.actor));
        ++changed.labels;
        sidecar = true;
    }
    applied.applied_label.reset();
    return {};
}

// Step 5: client tags within the album's options, and the print tag.
Result<void, CoreError> apply_client_tags(Connection& conn, const ApplyContext& ctx, std::int64_t item_id,
                                          const DorskResultPhoto& photo, AppliedState& applied,
                                          DorskChanged& changed, bool& sidecar) {
    std::vector<std::string> client_tags;
    client_tags.reserve(photo.tags.size() + 1);
    // The client can use only tags the album offers, compared by `tag_key`; other names are
    // dropped silently. The print tag below comes from the album's own configuration and needs no
    // such option.
    for (const auto& raw : photo.tags) {
        std::string name = clean_client_text(raw, false);
        if (!name.empty() && ctx.tag_options.contains(tag_key(name)))
            client_tags.push_back(std::move(name));
    }
    if (photo.print) {
        const std::string_view print_tag = utf8::trim(ctx.kesta.print_tag);
        if (!print_tag.empty())
            client_tags.emplace_back(print_tag);
    }
    const std::vector<std::string> wanted = clean_names(client_tags);

    TagKeySet applied_keys;
    for (const auto& t : applied.applied_tags)
        applied_keys.insert(tag_key(t));
    KESTA_TRY(item_keys, item_tag_names(conn, item_id));
    std::set<std::string> wanted_keys;
    std::vector<std::string> to_add;
    std::vector<std::string> new_applied;
    // Sorts each wanted name into one of three cases. With A applied earlier, A and C on the item
    // and A, B and C wanted, A stays recorded, B is added and recorded, and C is left out of the
    // record as the studio's. An applied tag the studio has removed stays recorded but is not
    // added again.
    for (const auto& name : wanted) {
        std::string key = tag_key(name);
        if (applied_keys.contains(key))
            new_applied.push_back(name);
        else if (!item_keys.contains(key)) {
            // A tag the studio put on the item goes nowhere, so no later withdrawal removes it.
            to_add.push_back(name);
            new_applied.push_back(name);
        }
        wanted_keys.insert(std::move(key));
    }

    if (!to_add.empty()) {
        // Counts by the number of distinct keys on the item before and after. The comparison keeps
        // the unsigned subtraction from wrapping.
        const std::size_t before = item_keys.size();
        KESTA_CHECK(add_tags_in(conn, std::span(&item_id, 1), to_add, ctx.now_ms, ctx.actor));
        KESTA_TRY(after, item_tag_names(conn, item_id));
        changed.tags_added += after.size() > before ? after.size() - before : 0;
        sidecar = true;
    }
    // Only names from the album's own record can be dropped: with A and B applied and only B
    // wanted, A goes, while the studio's other tags are never candidates.
    const std::vector<std::string> dropped = names_not_in(applied.applied_tags, wanted_keys);
    if (!dropped.empty()) {
        KESTA_TRY(before, item_tag_names(conn, item_id));
        KESTA_TRY(removed, remove_tags_in(conn, item_id, dropped, ctx.now_ms, ctx.actor));
        if (removed) {
            KESTA_TRY(after, item_tag_names(conn, item_id));
            changed.tags_removed += before.size() > after.size() ? before.size() - after.size() : 0;
            sidecar = true;
        }
    }
    // Replaced last, since the steps above still need the old list to tell what to drop.
    applied.applied_tags = std::move(new_applied);
    return {};
}

// Step 6: the note as one comment. Answers whether it changed.
Result<bool, CoreError> apply_note(Connection& conn, const ApplyContext& ctx, std::int64_t item_id,
                                   const DorskResultPhoto& photo, AppliedState& applied,
                                   DorskChanged& changed) {
    std::string note = clean_client_text(photo.note, true);
    // Equal to what was applied: a comment the studio deleted meanwhile stays deleted.
    if (note == applied.applied_note)
        return false;
    // A changed note replaces its comment by deletion and insertion, so the comment id changes. If
    // the studio has deleted the old comment, only the insertion is left to do.
    KESTA_TRY(exists, comment_exists(conn, applied.note_comment_id));
    if (exists) {
        KESTA_CHECK(delete_client_comment(conn, *applied.note_comment_id, ctx.now_ms, ctx.actor));
        if (note.empty())
            ++changed.notes_removed;
    }
    applied.note_comment_id.reset();
    if (!note.empty()) {
        KESTA_TRY(id, insert_client_comment(conn, item_id, note, std::nullopt, ctx.now_ms, ctx.actor));
        applied.note_comment_id = id;
        ++changed.notes_added;
    }
    // `notes` counts each change once, beside the finer counters: "a" to "b" adds one to `notes`
    // and `notes_added`, while "b" to empty adds one to `notes`, and to `notes_removed` if the
    // comment still existed.
    ++changed.notes;
    applied.applied_note = std::move(note);
    return true;
}

} // namespace

// Runs the steps in order on one item, each comparing the client's result with what `applied` says
// was done before and updating it in place. An error returns at once, with earlier writes made and
// `applied` and `changed` possibly advanced. No transaction is opened here, so undoing a partial
// run is up to the caller.
Result<ApplyOutcome, CoreError> apply_photo(Connection& conn, const ApplyContext& ctx, std::int64_t photo_id,
                                            std::int64_t item_id, std::string_view file_name,
                                            AppliedState& applied, const DorskResultPhoto& photo, bool twin,
                                            DorskChanged& changed) {
    // Read once, before any write. The label is still current at its own step because the rating
    // and pick steps do not write it.
    KESTA_TRY(marks, read_item_marks(conn, item_id));
    ApplyOutcome out;
    if (ctx.opts.apply_rating) {
        KESTA_TRY(conflict, apply_client_rating(conn, ctx, item_id, file_name, marks.rating, applied, photo,
                                                changed, out.sidecar));
        out.conflict = std::move(conflict);
    }
    // A heart value, when present, decides alone: a false heart with `liked` true is not selected.
    // The two older flags count only without one.
    const bool selected = photo.heart ? *photo.heart : (photo.picked || photo.liked);
    KESTA_CHECK(apply_pick(conn, ctx, item_id, selected, twin, applied, changed, out.sidecar));
    KESTA_CHECK(apply_pick_label(conn, ctx, item_id, selected, marks.label, applied, changed, out.sidecar));
    KESTA_CHECK(apply_client_tags(conn, ctx, item_id, photo, applied, changed, out.sidecar));
    KESTA_TRY(note_changed, apply_note(conn, ctx, item_id, photo, applied, changed));
    KESTA_TRY(regions_changed, twin ? sync_twin_regions(conn, ctx, photo_id, item_id, photo.regions, changed)
                                    : sync_regions(conn, ctx, photo_id, item_id, photo.regions, changed));
    // Notes and regions count as a change of the item but do not ask for a sidecar; ratings,
    // labels and tags do both.
    out.changed = out.sidecar || note_changed || regions_changed;
    return out;
}

// `from` goes only into the event and is not checked against the row, so the caller must pass the
// rating it has just read. The range is the caller's duty too.
Result<void, CoreError> apply_rating(Connection& conn, std::int64_t item_id, std::int64_t from,
                                     std::int64_t to, std::int64_t at_ms, std::string_view actor) {
    KESTA_CHECK(conn.execute("UPDATE items SET rating=? WHERE id=?", to, item_id));
    return record_event(conn, item_id, "rating", from_to_payload(json::Value(from), json::Value(to)), at_ms,
                        actor);
}

// As with the rating, `from` serves the event alone. A `to` of none clears the label.
Result<void, CoreError> apply_label(Connection& conn, std::int64_t item_id,
                                    const std::optional<std::string>& from,
                                    const std::optional<std::string>& to, std::int64_t at_ms,
                                    std::string_view actor) {
    KESTA_CHECK(conn.execute("UPDATE items SET label=? WHERE id=?", to, item_id));
    return record_event(conn, item_id, "label",
                        from_to_payload(label_event_value(from), label_event_value(to)), at_ms, actor);
}

Result<std::int64_t, CoreError> insert_client_comment(Connection& conn, std::int64_t item_id,
                                                      std::string_view text,
                                                      const std::optional<ClientRect>& region,
                                                      std::int64_t created_ms, std::string_view actor) {
    // Trimmed first, then cut, so the limit applies to real text.
    std::string_view stored = comment_prefix_chars(utf8::trim(text), kMaxClientCommentChars);
    if (stored.empty())
        stored = kEmptyClientComment;
    KESTA_TRY(ins, conn.prepare("INSERT INTO comments(item_id,text,x,y,w,h,created_ms,source) "
                                "VALUES(?,?,?,?,?,?,?,'dorsk')"));
    KESTA_CHECK(ins.bind(1, item_id));
    KESTA_CHECK(ins.bind(2, stored));
    // Null pointers mark the absent geometry: a plain note stores NULL in all four columns, a
    // region its x, y, w and h at parameters 3 to 6.
    const double* geometry[4] = {nullptr, nullptr, nullptr, nullptr};
    if (region) {
        geometry[0] = &region->x;
        geometry[1] = &region->y;
        geometry[2] = &region->w;
        geometry[3] = &region->h;
    }
    for (int i = 0; i < 4; ++i)
        KESTA_CHECK(geometry[i] ? ins.bind(3 + i, *geometry[i]) : ins.bind(3 + i, nullptr));
    KESTA_CHECK(ins.bind(7, created_ms));
    KESTA_CHECK(ins.run());
    // Taken right after the insert, because any row inserted by the steps below on this connection
    // would change what it returns.
    const std::int64_t id = conn.last_insert_rowid();
    KESTA_CHECK(refresh_fts(conn, item_id));
    json::Object payload;
    payload.emplace("id", json::Value(id));
    payload.emplace("text", json::Value(stored));
    KESTA_CHECK(record_event(conn, item_id, "comment_added", std::move(payload), created_ms, actor));
    return id;
}

// No id counts as no comment, so callers can pass a stored optional straight in; after true it is
// safe to dereference.
Result<bool, CoreError> comment_exists(Connection& conn, std::optional<std::int64_t> comment_id) {
    if (!comment_id)
        return false;
    KESTA_TRY(st, conn.prepare_cached("SELECT 1 FROM comments WHERE id=?"));
    KESTA_CHECK(st.bind(1, *comment_id));
    return st.step();
}

Result<bool, CoreError> delete_client_comment(Connection& conn, std::int64_t comment_id, std::int64_t at_ms,
                                              std::string_view actor) {
    // The item id is needed for the search index and the event, and can only be read while the
    // comment exists. The inner block ends the SELECT before the row is deleted.
    std::int64_t item_id = 0;
    {
        KESTA_TRY(st, conn.prepare("SELECT item_id FROM comments WHERE id=?"));
        KESTA_CHECK(st.bind(1, comment_id));
        KESTA_TRY(found, st.step());
        // An id already gone is no error: false is returned and neither the index nor the events
        // are touched.
        if (!found)
            return false;
        KESTA_TRY(item, st.get_i64(0));
        item_id = item;
    }
    KESTA_CHECK(conn.execute("DELETE FROM comments WHERE id=?", comment_id));
    KESTA_CHECK(refresh_fts(conn, item_id));
    json::Object payload;
    payload.emplace("id", json::Value(comment_id));
    KESTA_CHECK(record_event(conn, item_id, "comment_deleted", std::move(payload), at_ms, actor));
    return true;
}

// Gives folded keys, not display names, so names that differ only in what `tag_key` folds count as
// one.
Result<TagKeySet, CoreError> item_tag_names(Connection& conn, std::int64_t item_id) {
    KESTA_TRY(st, conn.prepare_cached("SELECT t.name FROM item_tags it JOIN tags t ON t.id=it.tag_id "
                                      "WHERE it.item_id=?"));
    KESTA_CHECK(st.bind(1, item_id));
    TagKeySet keys;
    for (;;) {
        KESTA_TRY(row, st.step());
        if (!row)
            return keys;
        KESTA_TRY(name, st.get_bytes(0));
        keys.insert(tag_key(name));
    }
}

Result<bool, CoreError> item_has_tag(Connection& conn, std::int64_t item_id, std::string_view name) {
    // NOCASE would fold A to Z only; the store's identity is the full lower case.
    KESTA_TRY(keys, item_tag_names(conn, item_id));
    return keys.contains(tag_key(name));
}

std::string tags_json(std::span<const std::string> tags) {
    std::string out = json::write_string_list(tags);
    // An empty answer from the writer becomes an empty JSON array, so the result can be parsed as
    // a list.
    return out.empty() ? std::string("[]") : out;
}

// Follows album, permissions, tags through the settings. A missing step or one of another type
// gives an empty set, which means no client tag is accepted, not that all are.
TagKeySet client_tag_options(const json::Value& settings) {
    TagKeySet out;
    const json::Value* v = &settings;
    for (std::string_view key : {"album", "permissions", "tags"}) {
        const json::Object* obj = v->as_object();
        if (!obj)
            return out;
        auto it = obj->find(key);
        if (it == obj->end())
            return out;
        v = &it->second;
    }
    const json::Array* tags = v->as_array();
    if (!tags)
        return out;
    // A malformed entry is skipped by itself: [{"name":"Album"}, 5, {}] gives one key.
    for (const auto& tag : *tags) {
        const json::Object* obj = tag.as_object();
        if (!obj)
            continue;
        auto it = obj->find("name");
        if (it == obj->end() || !it->second.as_string())
            continue;
        // Cleaned and keyed just as `apply_client_tags` treats the client's names; the two must
        // stay alike or offered tags would stop matching.
        const std::string name = clean_client_text(*it->second.as_string(), false);
        if (!name.empty())
            out.insert(tag_key(name));
    }
    return out;
}

} // namespace kesta::core::dorsk
