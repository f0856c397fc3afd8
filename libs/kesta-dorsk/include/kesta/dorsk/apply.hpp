#pragma once
// Applying a client's round to the library: the work on one item (rating, pick, label, tags, note,
// regions), the client comments it writes, finding a photo's item again by quick hash, and the
// round step that stores the fetched rounds and applies the newest one in one transaction.
//
// Everything but apply_rounds_step runs on the write connection inside a transaction the caller
// has opened, takes no lock and undoes nothing: a failure leaves the rollback to the caller.
// Client texts are cleaned (clean_client_text) before anything stores or compares them, and every
// edit is written with the context's actor and time.
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/sqlite.hpp"
#include "kesta/dorsk/docs.hpp"
#include "kesta/dorsk/dorsk.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <variant>
#include <vector>

namespace kesta::core {
class Library;
}

namespace kesta::core::dorsk {

// tag_keys of tag names: the store's identity of a tag.
using TagKeySet = std::unordered_set<std::string>;

struct DorskApplyOpts {
    bool client_wins = false;  // a rating conflict takes the client's rating
    bool apply_rating = false; // client ratings are applied at all
};

// One application of one round, read-only for the item work.
struct ApplyContext {
    std::string actor;
    DorskKestaOpts kesta;
    DorskApplyOpts opts;
    std::int64_t album_id = 0;
    std::int64_t seq = 0;    // the applied round
    std::int64_t now_ms = 0; // every event and comment of the round
    // The album's own tag options: a client tag outside them never becomes a library tag, so a
    // client (or the service) cannot fill the tag list with names of its choosing.
    TagKeySet tag_options;
};

struct ApplyOutcome {
    std::optional<DorskConflict> conflict;
    bool changed = false; // rating, tags, label, note comment or regions
    bool sidecar = false; // rating, label or tags: the XMP sidecar needs rewriting
};

// ---- The work on one item.

// Brings the item (the album photo `photo_id`'s own, or with `twin` one of its twins) in line with
// the client's result, changing only what differs from `applied`, which is updated in place for
// the caller to write back. Counts into `changed` (all but items). An item without a row fails with
// the store's no-row error.
Result<ApplyOutcome, CoreError> apply_photo(Connection& conn, const ApplyContext& ctx, std::int64_t photo_id,
                                            std::int64_t item_id, std::string_view file_name,
                                            AppliedState& applied, const DorskResultPhoto& photo, bool twin,
                                            DorskChanged& changed);

// The new value and its "rating" / "label" event {"from","to"}.
Result<void, CoreError> apply_rating(Connection& conn, std::int64_t item_id, std::int64_t from,
                                     std::int64_t to, std::int64_t at_ms, std::string_view actor);
Result<void, CoreError> apply_label(Connection& conn, std::int64_t item_id,
                                    const std::optional<std::string>& from,
                                    const std::optional<std::string>& to, std::int64_t at_ms,
                                    std::string_view actor);

// ---- Client comments (source 'dorsk', which the library's own comment editing never finds).

struct ClientRect {
    double x = 0, y = 0, w = 0, h = 0;
};

// Stores the text trimmed and cut to 10,000 scalar values ("Vùng khoanh của khách" when nothing is
// left), rebuilds the item's search row and writes "comment_added"; answers the new id.
Result<std::int64_t, CoreError> insert_client_comment(Connection& conn, std::int64_t item_id,
                                                      std::string_view text,
                                                      const std::optional<ClientRect>& region,
                                                      std::int64_t created_ms, std::string_view actor);
// False for no id without a query.
Result<bool, CoreError> comment_exists(Connection& conn, std::optional<std::int64_t> comment_id);
// False when there is no such comment; otherwise deleted with its "comment_deleted" event.
Result<bool, CoreError> delete_client_comment(Connection& conn, std::int64_t comment_id, std::int64_t at_ms,
                                              std::string_view actor);

// ---- Item tags, by the store's identity.

Result<TagKeySet, CoreError> item_tag_names(Connection& conn, std::int64_t item_id);
// Any spelling of a tag the item carries answers true ("KHÁCH THẢ TIM" for "Khách thả tim").
Result<bool, CoreError> item_has_tag(Connection& conn, std::int64_t item_id, std::string_view name);

// Compact JSON array of the names, "[]" when it cannot be written.
std::string tags_json(std::span<const std::string> tags);

// The album's tag options from its stored settings: album.permissions.tags[].name, cleaned as one
// line. Any other shape contributes nothing.
TagKeySet client_tag_options(const json::Value& settings);

// ---- Client regions.

struct RegionFields {
    std::string note;  // cleaned, line breaks kept
    std::string shape; // "rect" or "ellipse"
    double x = 0, y = 0, w = 0, h = 0;
    std::optional<std::string> author;

    friend bool operator==(const RegionFields&, const RegionFields&) = default;
};

// Coordinates within 0..1 at four decimals; a value that is not finite becomes 0.
RegionFields region_fields(const DorskRegion& region);

// Brings the regions of the album photo `photo_id` on its item (dorsk_regions) or on one of its twins
// (dorsk_twin_regions) in line with the photo's list; answers whether any region was added, updated
// or removed. A region is the client's id within that photo of the album: the service gives the
// same ids in other albums and photos. Rows are only ever marked removed, never deleted, so a
// region can come back.
Result<bool, CoreError> sync_regions(Connection& conn, const ApplyContext& ctx, std::int64_t photo_id,
                                     std::int64_t item_id, std::span<const DorskRegion> regions,
                                     DorskChanged& changed);
Result<bool, CoreError> sync_twin_regions(Connection& conn, const ApplyContext& ctx, std::int64_t photo_id,
                                          std::int64_t item_id, std::span<const DorskRegion> regions,
                                          DorskChanged& changed);

struct RegionRef {
    std::string remote_id;
    std::optional<std::int64_t> comment_id;
};
Result<RegionRef, CoreError> region_ref_rows(const Statement& row);

// ---- Finding a photo's item again.

struct RematchFound {
    std::int64_t item_id = 0;
    friend bool operator==(const RematchFound&, const RematchFound&) = default;
};
struct RematchMoved {
    std::int64_t old_item_id = 0;
    std::int64_t new_item_id = 0;
    friend bool operator==(const RematchMoved&, const RematchMoved&) = default;
};
struct RematchStays {
    bool hash_changed = false;
    friend bool operator==(const RematchStays&, const RematchStays&) = default;
};
using RematchOutcome = std::variant<RematchFound, RematchMoved, RematchStays>;

// None when the photo ends without an item. A hash shared by several live items never moves it.
Result<std::optional<RematchOutcome>, CoreError>
rematch_by_hash(Connection& conn, std::optional<std::int64_t> item_id, std::string_view quick_hash);
// The one live item (not missing, not trashed) with the hash; none for no hash, none or several.
Result<std::optional<std::int64_t>, CoreError> unique_item_by_hash(Connection& conn,
                                                                   std::string_view quick_hash);

// ---- The round step.

struct RoundStepInputs {
    std::int64_t album_id = 0;
    std::span<const DorskSubmission> rounds;
    std::span<const std::string> raw_texts; // one per round, stored as its snapshot
    std::size_t latest = 0;                 // index of the round to apply
    std::string actor;
    DorskKestaOpts kesta;
    DorskApplyOpts opts;
    TagKeySet tag_options;
    // The fetch time; a time before the epoch counts as 0.
    std::function<std::chrono::system_clock::time_point()> clock = [] {
        return std::chrono::system_clock::now();
    };
};

// Stores the rounds (a re-submitted seq with new text replaces its snapshot), applies the latest
// round to every photo of the album and its twins, and moves the album's last_seq and
// last_sync_ms, in one edit transaction. Fills report.changed, conflicts, unmatched, rematched,
// hash_changed and server_hash_mismatch, and appends to `sidecars` the items whose sidecar needs
// rewriting (repeats possible). On failure nothing of it is stored; the report may have grown.
Result<void, CoreError> apply_rounds_step(Library& lib, const RoundStepInputs& in, DorskApplyReport& report,
                                          std::vector<std::int64_t>& sidecars);

} // namespace kesta::core::dorsk
