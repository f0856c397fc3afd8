// What the client did in each stored round, and what changed against the round before. Every
// snapshot is read as an untyped value, so a snapshot of any shape still gives an entry.
#include "dorsk_access.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/dorsk/results.hpp"
#include "kesta/dorsk/store.hpp"

#include <algorithm>

namespace kesta::core {

namespace dorsk {

namespace {

// Stored snapshots become history entries in two steps: round_marks reduces a snapshot to its
// hearts, prints, note count, digest and device, and marks_missing_from compares the marks of
// neighbouring rounds in both directions. dorsk_history carries the marks of the preceding round
// through its loop, so the rows have to arrive oldest first, and it turns the list round at the
// end. Lookups here answer null for a value that is no object or lacks the key, so a malformed
// part counts as absent and causes no error.
const json::Value* history_member(const json::Value& v, std::string_view key) {
    const json::Object* obj = v.as_object();
    if (!obj)
        return nullptr;
    auto it = obj->find(key);
    return it == obj->end() ? nullptr : &it->second;
}

bool history_flag(const json::Value& photo, std::string_view key) {
    const json::Value* v = history_member(photo, key);
    return v && v->as_bool() && *v->as_bool();
}

} // namespace

// A photo without a string photoId has no reference, so it cannot appear among hearts or prints. A
// missing or empty fileName falls back to the id as the display name.
std::optional<std::pair<std::string, std::string>> snapshot_photo_ref(const json::Value& photo) {
    const json::Value* id = history_member(photo, "photoId");
    if (!id || !id->as_string())
        return std::nullopt;
    const json::Value* name = history_member(photo, "fileName");
    std::string display = name && name->as_string() && !name->as_string()->empty()
                              ? clean_client_text(*name->as_string(), false)
                              : *id->as_string();
    return std::pair{*id->as_string(), std::move(display)};
}

RoundMarks round_marks(const json::Value& snapshot) {
    RoundMarks m;
    if (const json::Value* photos = history_member(snapshot, "photos"); photos && photos->as_array())
        for (const auto& p : *photos->as_array()) {
            // A boolean heart decides alone; otherwise picked or liked counts, so older snapshots
            // can be compared with newer ones.
            const json::Value* heart = history_member(p, "heart");
            const bool hearted = heart && heart->as_bool()
                                     ? *heart->as_bool()
                                     : history_flag(p, "picked") || history_flag(p, "liked");
            if (hearted)
                if (auto ref = snapshot_photo_ref(p))
                    m.hearts[ref->first] = ref->second;
            // Hearts and prints are keyed by photo id, so a photo listed twice counts once and its
            // last name stays.
            if (history_flag(p, "print"))
                if (auto ref = snapshot_photo_ref(p))
                    m.prints[ref->first] = ref->second;
            // Notes are counted per photo entry, even one without a usable id; a note of blanks
            // does not count.
            if (const json::Value* note = history_member(p, "note");
                note && note->as_string() && !utf8::trim(*note->as_string()).empty())
                ++m.notes;
        }
    if (const json::Value* digest = history_member(snapshot, "digest");
        digest && digest->as_string() && !digest->as_string()->empty())
        m.digest = clean_client_text(*digest->as_string(), false);
    if (const json::Value* device = history_member(snapshot, "device"); device && device->as_object())
        m.device = *device->as_object();
    return m;
}

// Gives the names in a whose ids are not in b. Ids decide, so a photo that was merely renamed is
// no change. Sorting uses the lower-case form but returns the name as written: "b.jpg" and "A.jpg"
// come out as "A.jpg", "b.jpg".
std::vector<std::string> marks_missing_from(const MarksMap& a, const MarksMap& b) {
    std::vector<std::pair<std::string, std::string>> taken; // (lower case, name), in photo-id order
    for (const auto& [id, name] : a)
        if (!b.contains(id))
            taken.emplace_back(utf8::to_lower_full(name), name);
    std::stable_sort(taken.begin(), taken.end(),
                     [](const auto& x, const auto& y) { return x.first < y.first; });
    std::vector<std::string> out;
    out.reserve(taken.size());
    for (auto& t : taken)
        out.push_back(std::move(t.second));
    return out;
}

} // namespace dorsk

Result<std::vector<dorsk::DorskHistoryEntry>, CoreError> dorsk::dorsk_history(Library& lib,
                                                                              std::int64_t album_id) {
    // All rows first; the connection goes back before any snapshot is parsed.
    KESTA_TRY(entries,
              DorskAccess::read(
                  lib, [&](Connection& conn) -> Result<std::vector<dorsk::DorskHistoryEntry>, CoreError> {
                      KESTA_TRY(st, conn.prepare_cached(dorsk::kHistoryQuery));
                      KESTA_CHECK(st.bind(1, album_id));
                      return collect_rows(st, dorsk::history_rows);
                  }));
    // This starts empty, so all hearts and prints of the oldest round show as added.
    dorsk::RoundMarks previous;
    for (auto& e : entries) {
        auto parsed = json::parse_value(e.snapshot_json);
        dorsk::RoundMarks marks = dorsk::round_marks(parsed ? *parsed : json::Value());
        // With no hearts in the snapshot, heart_count keeps the value that came with the row.
        if (!marks.hearts.empty())
            e.heart_count = static_cast<std::int64_t>(marks.hearts.size());
        e.print_count = static_cast<std::int64_t>(marks.prints.size());
        e.notes = marks.notes;
        e.added = dorsk::marks_missing_from(marks.hearts, previous.hearts);
        e.removed = dorsk::marks_missing_from(previous.hearts, marks.hearts);
        e.prints_added = dorsk::marks_missing_from(marks.prints, previous.prints);
        e.prints_removed = dorsk::marks_missing_from(previous.prints, marks.prints);
        e.digest = marks.digest;
        e.device = marks.device;
        // The move must follow both comparisons and the copies above, since it empties marks.
        previous = std::move(marks);
    }
    std::reverse(entries.begin(), entries.end());
    return entries;
}

} // namespace kesta::core
