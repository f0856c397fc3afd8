#pragma once
// The library's side of the Dorsk client-review workflow: an album's local options, the cleaning of
// every text a client sends, the event actor of client changes, the summary of the newest round,
// and the row readers of the workflow tables with the queries they serve. A query and its reader
// share one column order, so each query stands beside its reader and they change together.
#include "kesta/base/json_record.hpp"
#include "kesta/base/json_value.hpp"
#include "kesta/base/result.hpp"
#include "kesta/base/static_list.hpp"
#include "kesta/core/cull_pairing.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library/dorsk.hpp"
#include "kesta/core/sqlite.hpp"
#include "kesta/dorsk/docs.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core {
class Library;
}

namespace kesta::core::dorsk {

// ---- Album options, the "kesta" block of an album's settings.

struct DorskKestaOpts {
    std::string picked_tag = "Khách thả tim";
    std::string print_tag = "Ảnh phóng";
    std::optional<std::string> picked_label;
    bool hearts = false;

    static DorskKestaOpts default_opts() { return {}; }
    friend bool operator==(const DorskKestaOpts&, const DorskKestaOpts&) = default;
};

// Never fails: settings that are no object or have no "kesta" give the defaults, and so does a
// block that does not read as a whole (wrong types, an array, a scalar) — nothing of it survives.
DorskKestaOpts kesta_opts_from_settings(const json::Value& settings);

// ---- The library's Dorsk settings, album grouping and stars.

// The three "dorsk.*" keys of the settings table; a missing row reads as the default.
struct DorskSettings {
    std::optional<std::string> server_url; // none: no service paired
    std::string conflict_policy = "studio_wins";
    bool apply_rating = true;

    friend bool operator==(const DorskSettings&, const DorskSettings&) = default;
};

// The shots of the chosen items, in the order of the choice: a chosen file brings in the other
// files of its shot (same directory, same stem), each shot once; an item that cannot be paired
// (not live, or of a kind pairing leaves out) is a shot of its own; unknown ids are skipped.
// All reads on `conn`; the sibling lookup runs once per (folder, directory, stem).
Result<std::vector<cull::CullPhoto>, CoreError> group_items(Connection& conn,
                                                            std::span<const std::int64_t> ids);

// One star of an album photo: its primary item and 1 to 5.
struct DorskStar {
    std::int64_t item_id = 0;
    std::int64_t stars = 0;
    friend bool operator==(const DorskStar&, const DorskStar&) = default;
};

// A star to send after a rating change: the album on the service, the photo's primary item, 0 to 5.
struct DorskStarTarget {
    std::string album_remote_id;
    std::int64_t item_id = 0;
    std::int64_t stars = 0;
    friend bool operator==(const DorskStarTarget&, const DorskStarTarget&) = default;
};

// The first 100 scalar values of an album title, trimmed as every smart-folder name is: the name
// of the album's smart-folder group.
std::string album_group_name(std::string_view title);

// Records the album's finished-photos smart folder in its "kesta" block, in one transaction; a
// document without a "kesta" object keeps its content, unreadable settings become {}.
Result<void, CoreError> record_final_smart_id(Library& library, std::int64_t album_id,
                                              std::int64_t folder_id);
// The same step inside the caller's open transaction on the write connection.
Result<void, CoreError> record_final_smart_id_in(Connection& tx, std::int64_t album_id,
                                                 std::int64_t folder_id);

// One item as it was before a trim apply changed it: whether it carried the album's picked tag
// and a trim tag.
struct TrimBefore {
    std::int64_t item_id = 0;
    bool picked = false;
    bool trimmed = false;
    friend bool operator==(const TrimBefore&, const TrimBefore&) = default;
};

// ---- Client text.

// Tabs become spaces, line feeds stay only when `keep_line_breaks`, other controls and the
// direction marks, embeddings, overrides and isolates go; the result is trimmed of White_Space.
std::string clean_client_text(std::string_view text, bool keep_line_breaks);

// "dorsk:<title>" ("album" for an empty one) and " (<client>)" when the cleaned client is not empty.
std::string dorsk_actor(std::string_view title, const std::optional<std::string>& client);

// ---- Summary of the newest round.

struct DorskSubmissionSummary {
    std::optional<std::string> client;
    std::int64_t seq = 0;
    std::int64_t submitted_at = 0;
    std::int64_t rounds = 0;
    std::int64_t picked = 0;
    std::int64_t notes = 0;
    std::int64_t regions = 0;
    std::int64_t region_photos = 0;
    bool general_note = false;

    friend bool operator==(const DorskSubmissionSummary&, const DorskSubmissionSummary&) = default;
};

// None for no rounds; of equal greatest seqs the last one in the list is summarised.
std::optional<DorskSubmissionSummary> dorsk_submission_summary(std::span<const DorskSubmission> rounds);

// ---- What the application last wrote to an item for a client.

struct AppliedState {
    std::optional<std::int64_t> base_rating;
    std::optional<std::int64_t> applied_rating;
    bool applied_picked = false;
    std::optional<std::string> applied_label;
    std::vector<std::string> applied_tags;
    std::optional<std::int64_t> note_comment_id;
    std::string applied_note;

    // The seven columns of applied_columns, from column `c` on; applied_tags_json that is not an
    // array of strings reads as no tags.
    static Result<AppliedState, CoreError> from_row(const Statement& row, int c);
    friend bool operator==(const AppliedState&, const AppliedState&) = default;
};

// The seven applied-state column names, each after `prefix`, joined with ", ".
std::string applied_columns(std::string_view prefix);

// ---- Records of the row readers.

struct ApplyPhotoRow {
    std::int64_t photo_id = 0;
    std::optional<std::int64_t> item_id;
    std::optional<std::string> remote_id;
    std::string quick_hash;
    std::string file_name;
    AppliedState applied;
};

struct ApplyTwinRow {
    std::int64_t photo_id = 0;
    std::int64_t item_id = 0;
    std::string name;
    AppliedState applied;
};

struct DorskPhoto {
    std::int64_t id = 0;
    std::int64_t album_id = 0;
    std::optional<std::int64_t> item_id; // none once the item is deleted
    std::optional<std::string> path;     // none without the item or its folder row
    bool missing = true;
    std::optional<std::string> remote_id;
    std::string quick_hash;
    std::string file_name;
    std::int64_t sort_order = 0;
    std::string state;
    std::optional<std::string> error;
    std::int64_t attempts = 0;
    std::optional<std::string> variants_json; // as the publishing job wrote it, not parsed
    std::vector<std::int64_t> twins;          // ascending
    std::optional<std::string> jpeg_twin_path;

    friend bool operator==(const DorskPhoto&, const DorskPhoto&) = default;
};

// A stored round; the counts and lists derived from the snapshot are the round history's.
struct DorskHistoryEntry {
    std::int64_t seq = 0;
    std::optional<std::string> client_name;
    std::string general_note;
    std::int64_t picked_count = 0;
    std::int64_t submitted_ms = 0;
    std::int64_t fetched_ms = 0;
    std::optional<std::int64_t> applied_ms;
    std::string snapshot_json;
    std::int64_t heart_count = 0; // picked_count when the snapshot names no hearted photo
    std::int64_t print_count = 0;
    std::int64_t notes = 0;
    std::vector<std::string> added;
    std::vector<std::string> removed;
    std::vector<std::string> prints_added;
    std::vector<std::string> prints_removed;
    std::optional<std::string> digest;
    std::optional<json::Object> device;
};

struct DorskRegionEntry {
    std::string remote_id;
    std::optional<std::int64_t> comment_id;
    double x = 0, y = 0, w = 0, h = 0;
    std::string shape;
    std::string note;
    std::optional<std::string> author;
};

struct DorskAlbumRow {
    std::int64_t id = 0;
    std::string title;
    std::string settings_json;
};

struct DorskPhotoRef {
    std::int64_t id = 0;
    std::optional<std::int64_t> item_id;
    std::optional<std::string> remote_id;
};

struct DorskConflictRow {
    std::int64_t id = 0;
    std::int64_t item_id = 0;
    std::optional<std::string> remote_id;
};

// ---- Queries and their readers. Each query's one parameter is the album id, except Q5's (an
// item id) and Q6's (the smart-folder group id).

std::string apply_photo_query(); // Q1
Result<ApplyPhotoRow, CoreError> apply_photo_rows(const Statement& row);
std::string apply_twin_query(); // Q2
Result<ApplyTwinRow, CoreError> apply_twin_rows(const Statement& row);
extern const std::string_view kPhotoQuery; // Q3
Result<DorskPhoto, CoreError> photo_rows(const Statement& row);
extern const std::string_view kHistoryQuery; // Q4
Result<DorskHistoryEntry, CoreError> history_rows(const Statement& row);
extern const std::string_view kRegionQuery; // Q5
Result<DorskRegionEntry, CoreError> region_rows(const Statement& row);
extern const std::string_view kRulesJsonQuery; // Q6
Result<std::optional<std::string>, CoreError> rules_json_rows(const Statement& row);
extern const std::string_view kAlbumRowsQuery; // Q7
Result<DorskAlbumRow, CoreError> album_rows(const Statement& row);
extern const std::string_view kPhotoRefQuery; // Q8
Result<DorskPhotoRef, CoreError> photo_ref_rows(const Statement& row);
extern const std::string_view kConflictQuery; // Q9
Result<DorskConflictRow, CoreError> conflict_rows(const Statement& row);

// ---- The album record.

// No access code: it lives in the keychain, never in the library.
struct DorskAlbum {
    std::int64_t id = 0;
    std::optional<std::string> remote_id;
    std::string server_url;
    std::string title;
    std::optional<std::string> slug;
    std::optional<std::string> url;
    json::Value settings; // null when the stored text does not parse
    std::string status;
    std::int64_t last_seq = 0;
    std::optional<std::int64_t> last_sync_ms;
    std::int64_t created_ms = 0;
    std::optional<std::int64_t> published_ms;
    std::int64_t photo_count = 0;
    std::int64_t ready_count = 0;
    std::int64_t failed_count = 0;
    std::int64_t zoom_done_count = 0;
    std::int64_t zoom_failed_count = 0;
    std::vector<std::int64_t> cover_ids; // at most three
    // When the studio cancelled the album's job; none once a job takes it up again.
    std::optional<std::int64_t> cancelled_ms;
};

// The album with its counts and covers in one statement; NotFound "dorsk album <id>" without a row.
Result<DorskAlbum, CoreError> load_album(Connection& conn, std::int64_t id);

} // namespace kesta::core::dorsk

template <>
struct kesta::json::Record<kesta::core::dorsk::DorskKestaOpts> {
    using T = kesta::core::dorsk::DorskKestaOpts;
    static constexpr std::string_view name = "DorskKestaOpts";
    static constexpr auto fields = StaticList{
        dflt("pickedTag", &T::picked_tag),
        dflt("printTag", &T::print_tag),
        opt("pickedLabel", &T::picked_label),
        dflt("hearts", &T::hearts),
    };
};

template <>
struct kesta::json::Record<kesta::core::dorsk::TrimBefore> {
    using R = kesta::core::dorsk::TrimBefore;
    static constexpr std::string_view name = "TrimBefore";
    static constexpr auto fields =
        StaticList{req("itemId", &R::item_id), req("picked", &R::picked), req("trimmed", &R::trimmed)};
};
