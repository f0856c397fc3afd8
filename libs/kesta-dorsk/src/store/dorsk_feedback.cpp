// The studio's to-do list of the latest client round. Requests are computed afresh at each call;
// only the done keys and the keys last seen are stored, and a key holds the client's text, so an
// edited note is a new request.
#include "dorsk_access.hpp"
#include "kesta/base/clock.hpp"
#include "kesta/base/try.hpp"
#include "kesta/core/json_documents.hpp"
#include "kesta/core/rows.hpp"
#include "kesta/dorsk/results.hpp"
#include "kesta/dorsk/store.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace kesta::core {

namespace dorsk {

namespace {

// Stands between the fields of a key. The keys kept in dorsk_done and dorsk_seen contain it, so
// with another separator they would no longer match.
constexpr std::string_view kFeedbackSep = "\x1f";

// Brings a coordinate into the range 0 to 1: -0.2 gives 0 and 1.4 gives 1. NaN needs the explicit
// test, as it is not less than 0 and would pass the comparison.
double feedback_coordinate(double v) {
    if (!std::isfinite(v) || v < 0)
        return 0;
    return std::min(v, 1.0);
}

// The callers begin with a one-letter tag, so out is not empty from the second field on and a
// later empty field still leaves its separator. A region without text thus keeps the same number
// of fields as one with text.
std::string feedback_key(std::initializer_list<std::string_view> fields) {
    std::string out;
    for (std::string_view f : fields) {
        if (!out.empty())
            out += kFeedbackSep;
        out += f;
    }
    return out;
}

// What the album knows about a photo the service names. item_id is optional because the column may
// be NULL.
struct FeedbackPhotoRef {
    std::optional<std::int64_t> item_id;
    std::int64_t sort_order = 0;
};

} // namespace

// An album without a row gives an empty optional, which dorsk_feedback treats like an empty set,
// so its requests all count as new.
Result<std::optional<std::string>, CoreError> seen_keys(Connection& conn, std::int64_t album_id) {
    KESTA_TRY(st, conn.prepare_cached("SELECT keys_json FROM dorsk_seen WHERE album_id=?"));
    KESTA_CHECK(st.bind(1, album_id));
    KESTA_TRY(row, st.step());
    if (!row)
        return std::optional<std::string>();
    KESTA_TRY(text, st.get_text(0));
    return std::optional<std::string>(std::move(text));
}

Result<std::set<std::string>, json::Error> parse_string_set(std::string_view text) {
    auto list = json::parse_string_list(text);
    if (!list)
        return fail(std::move(list).error());
    return std::set<std::string>(list->begin(), list->end());
}

DorskFeedbackRequest key_state(const std::set<std::string>& done, const std::set<std::string>& seen,
                               std::string key, std::string text, std::optional<DorskFeedbackRegion> region,
                               std::int64_t at_ms) {
    DorskFeedbackRequest r;
    // Both lookups come before the key is moved into the request; after the move they would search
    // for a string with unspecified content.
    r.done = done.contains(key);
    r.is_new = !seen.contains(key);
    r.key = std::move(key);
    r.text = std::move(text);
    r.region = std::move(region);
    r.at_ms = at_ms;
    return r;
}

} // namespace dorsk

// Builds the list in one read: the snapshot of the round with the highest seq gives notes and
// regions, dorsk_photos gives items and order, dorsk_done and dorsk_seen give the marks. An empty
// optional means the album has no round, which differs from a round that asks for nothing.
Result<std::optional<dorsk::DorskFeedback>, CoreError> dorsk::dorsk_feedback(Library& lib,
                                                                             std::int64_t album_id) {
    using Answer = std::optional<dorsk::DorskFeedback>;
    return DorskAccess::read(lib, [&](Connection& conn) -> Result<Answer, CoreError> {
        KESTA_TRY(round_st, conn.prepare_cached(
                                "SELECT seq, client_name, submitted_ms, snapshot_json FROM dorsk_rounds "
                                "WHERE album_id=? ORDER BY seq DESC LIMIT 1"));
        KESTA_CHECK(round_st.bind(1, album_id));
        KESTA_TRY(has_round, round_st.step());
        if (!has_round)
            return Answer();
        dorsk::DorskFeedback out;
        KESTA_TRY(seq, round_st.get_i64(0));
        KESTA_TRY(client, round_st.get_opt_text(1));
        KESTA_TRY(submitted, round_st.get_i64(2));
        KESTA_TRY(snapshot, round_st.get_text(3));
        out.seq = seq;
        out.client_name = std::move(client);
        out.submitted_ms = submitted;
        auto parsed = parse_dorsk_submission(snapshot);
        // A snapshot that does not parse becomes a default round, so seq, client name and time
        // from the row are still returned, only without photos.
        const DorskSubmission round = parsed ? std::move(*parsed) : DorskSubmission{};

        std::unordered_map<std::string, dorsk::FeedbackPhotoRef> index;
        {
            // The snapshot names photos by the service's id, so rows without a remote_id could not
            // be matched and are left out.
            KESTA_TRY(st, conn.prepare_cached("SELECT remote_id, item_id, sort_order FROM dorsk_photos WHERE "
                                              "album_id=? AND remote_id IS NOT NULL"));
            KESTA_CHECK(st.bind(1, album_id));
            for (;;) {
                KESTA_TRY(row, st.step());
                if (!row)
                    break;
                KESTA_TRY(remote, st.get_text(0));
                KESTA_TRY(item, st.get_opt_i64(1));
                KESTA_TRY(order, st.get_i64(2));
                index[remote] = dorsk::FeedbackPhotoRef{item, order};
            }
        }
        std::set<std::string> done;
        {
            KESTA_TRY(st, conn.prepare_cached("SELECT key FROM dorsk_done WHERE album_id=?"));
            KESTA_CHECK(st.bind(1, album_id));
            KESTA_TRY(keys, collect_rows(st, text_rows));
            done.insert(keys.begin(), keys.end());
        }
        std::set<std::string> seen;
        KESTA_TRY(seen_text, dorsk::seen_keys(conn, album_id));
        // Seen text that does not parse leaves the set empty: requests then show as new, and the
        // call still succeeds.
        if (seen_text)
            if (auto set = dorsk::parse_string_set(*seen_text))
                seen = std::move(*set);

        std::vector<std::pair<std::int64_t, dorsk::DorskFeedbackPhoto>> photos;
        for (const auto& p : round.photos) {
            dorsk::DorskFeedbackPhoto fp;
            // Cleaned before it goes into the key, so a difference that cleaning removes does not
            // make a new request.
            const std::string note = dorsk::clean_client_text(p.note, true);
            if (!note.empty())
                fp.requests.push_back(dorsk::key_state(
                    done, seen, dorsk::feedback_key({"n", p.photo_id, note}), note, std::nullopt, submitted));
            for (const auto& r : p.regions) {
                std::string text = dorsk::clean_client_text(r.note, true);
                dorsk::DorskFeedbackRegion region{
                    dorsk::feedback_coordinate(r.x), dorsk::feedback_coordinate(r.y),
                    dorsk::feedback_coordinate(r.w), dorsk::feedback_coordinate(r.h), r.shape};
                // The first positive time is used: updated_at, then created_at, then that of the
                // round. With updated_at 0 and created_at 500 the request is dated 500.
                const std::int64_t at = r.updated_at > 0   ? r.updated_at
                                        : r.created_at > 0 ? r.created_at
                                                           : submitted;
                // The region's id keeps two regions with the same text apart. Position and shape
                // are not in the key, so a region that was only moved keeps its done mark. The key
                // must be built before text is moved away in the next statement.
                std::string key = dorsk::feedback_key({"r", p.photo_id, r.id, text});
                fp.requests.push_back(
                    dorsk::key_state(done, seen, std::move(key), std::move(text), std::move(region), at));
            }
            // A heart value in the snapshot decides even when it is false; picked and liked count
            // only when there is none.
            fp.hearted = p.heart ? *p.heart : (p.picked || p.liked);
            if (!fp.hearted && fp.requests.empty())
                continue;
            // The largest possible sort key puts a photo the album does not know after the known
            // ones. It is still listed, without an item id.
            std::int64_t sort_key = std::numeric_limits<std::int64_t>::max();
            if (auto it = index.find(p.photo_id); it != index.end()) {
                fp.item_id = it->second.item_id;
                sort_key = it->second.sort_order;
            }
            fp.file_name = dorsk::clean_client_text(p.file_name, false);
            photos.emplace_back(sort_key, std::move(fp));
        }
        // Orders by sort_order, then by file name, which is what orders the unknown photos among
        // themselves. The stable sort leaves full ties in the order of the round.
        std::stable_sort(photos.begin(), photos.end(), [](const auto& a, const auto& b) {
            return a.first != b.first ? a.first < b.first : a.second.file_name < b.second.file_name;
        });
        for (auto& p : photos)
            out.photos.push_back(std::move(p.second));
        out.general_note = dorsk::clean_client_text(round.general_note, true);
        // The general note is not a request and has no done mark; it is new until its own key is
        // among those seen.
        out.general_new =
            !out.general_note.empty() && !seen.contains(dorsk::feedback_key({"g", out.general_note}));
        return Answer(std::move(out));
    });
}

// Done is the presence of a row, not a flag: ticking writes one, unticking deletes it, and
// unticking a key without a row succeeds too. The key is not compared with the current requests.
Result<void, CoreError> dorsk::dorsk_set_feedback_done(Library& lib, std::int64_t album_id,
                                                       std::string_view key, bool done) {
    auto w = DorskAccess::writer(lib);
    if (done)
        KESTA_CHECK(w->execute("INSERT OR REPLACE INTO dorsk_done(album_id, key, done_ms) VALUES(?, ?, ?)",
                               album_id, key, std::max<std::int64_t>(0, now_ms())));
    else
        KESTA_CHECK(w->execute("DELETE FROM dorsk_done WHERE album_id=? AND key=?", album_id, key));
    return {};
}

// Computes the feedback again and stores the keys of exactly that list in place of the earlier
// ones, so keys of requests that are gone do not pile up. Without a round nothing is written.
Result<void, CoreError> dorsk::dorsk_mark_feedback_seen(Library& lib, std::int64_t album_id) {
    KESTA_TRY(feedback, dorsk_feedback(lib, album_id));
    if (!feedback)
        return {};
    std::vector<std::string> keys;
    for (const auto& p : feedback->photos)
        for (const auto& r : p.requests)
            keys.push_back(r.key);
    // Must be built in the same form as in dorsk_feedback, or the note would go on showing as new
    // after being marked seen.
    if (!feedback->general_note.empty())
        keys.push_back(dorsk::feedback_key({"g", feedback->general_note}));
    std::string text = json::write_string_list(keys);
    // parse_string_set expects a JSON list when the keys are read back, so an empty text is stored
    // as an empty list.
    if (text.empty())
        text = "[]";
    auto w = DorskAccess::writer(lib);
    KESTA_CHECK(
        w->execute("INSERT OR REPLACE INTO dorsk_seen(album_id, keys_json) VALUES(?, ?)", album_id, text));
    return {};
}

} // namespace kesta::core
