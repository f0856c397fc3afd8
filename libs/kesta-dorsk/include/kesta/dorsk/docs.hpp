#pragma once
// The Dorsk documents kept in dorsk_rounds: the snapshot of a client's round (snapshot_json) and
// the report of one apply run (report_json). Stored texts are read whole; keys these records do
// not define are skipped, a key given twice fails.
//
// They are stored documents, so they stay in the store: the round step (dorsk_apply.hpp) stores
// the snapshots and fills the report's parts; no command reads or writes them yet.
#include "kesta/base/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core {

// ---- Round snapshot. Every key may be absent (its empty value), and a record may also be an
// array of its values in key order, shorter arrays taking the empty values for the rest.

struct DorskClientRef {
    std::string id;
    std::optional<std::string> display_name;

    friend bool operator==(const DorskClientRef&, const DorskClientRef&) = default;
};

struct DorskRegion {
    std::string id;
    double x = 0, y = 0, w = 0, h = 0; // in the service's units
    std::string shape;
    std::string note;
    DorskClientRef created_by;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;

    friend bool operator==(const DorskRegion&, const DorskRegion&) = default;
};

struct DorskResultPhoto {
    std::string photo_id;
    std::int64_t kesta_item_id = 0;
    std::string quick_hash;
    std::string file_name;
    bool picked = false;
    bool liked = false;
    std::optional<bool> heart; // three states: true, false, none
    bool print = false;
    std::int64_t rating = 0;
    std::vector<std::string> tag_ids;
    std::vector<std::string> tags;
    std::string note;
    std::vector<DorskRegion> regions;

    friend bool operator==(const DorskResultPhoto&, const DorskResultPhoto&) = default;
};

// One round; a default-built record is the empty round.
struct DorskSubmission {
    std::string id;
    std::int64_t seq = 0;
    std::int64_t submitted_at = 0;
    DorskClientRef client;
    std::int64_t rev = 0;
    std::string general_note;
    std::int64_t picked_count = 0;
    std::int64_t extra_count = 0;
    std::int64_t extra_amount = 0;
    std::string currency;
    std::vector<DorskResultPhoto> photos;

    friend bool operator==(const DorskSubmission&, const DorskSubmission&) = default;
};

Result<DorskSubmission, json::Error> parse_dorsk_submission(std::string_view text);
// Compact, every key of every record written, "heart" and "displayName" as null when none.
std::string write_dorsk_submission(const DorskSubmission& round);

// ---- Apply report.

struct DorskChanged {
    std::uint64_t items = 0;
    std::uint64_t ratings = 0;
    std::uint64_t tags_added = 0;
    std::uint64_t tags_removed = 0;
    std::uint64_t labels = 0;
    std::uint64_t notes = 0;
    std::uint64_t regions_added = 0;
    std::uint64_t regions_updated = 0;
    std::uint64_t regions_removed = 0;
    // What the client took back: picks withdrawn (their picked tag is among tags_removed too) and
    // notes withdrawn whose comment left the library (among notes too). Reports written before
    // these were counted read them as 0.
    std::uint64_t picks_removed = 0;
    std::uint64_t notes_removed = 0;
    // Notes the round brought: new or changed texts (among notes too, which counts withdrawals).
    std::uint64_t notes_added = 0;

    friend bool operator==(const DorskChanged&, const DorskChanged&) = default;
};

// A rating the studio changed since the album last set it, while the client submitted another.
struct DorskConflict {
    std::int64_t item_id = 0;
    std::string file_name;
    std::string field;
    std::int64_t studio = 0;
    std::int64_t client = 0;
    std::string kept; // "client" or "studio"

    friend bool operator==(const DorskConflict&, const DorskConflict&) = default;
};

struct DorskUnmatched {
    std::string photo_id;
    std::int64_t kesta_item_id = 0;
    std::string file_name;

    friend bool operator==(const DorskUnmatched&, const DorskUnmatched&) = default;
};

struct DorskRematch {
    std::string photo_id;
    std::optional<std::int64_t> old_item_id;
    std::int64_t new_item_id = 0;
    std::string by;

    friend bool operator==(const DorskRematch&, const DorskRematch&) = default;
};

struct DorskHashChanged {
    std::string photo_id;
    std::int64_t item_id = 0;
    std::string file_name;

    friend bool operator==(const DorskHashChanged&, const DorskHashChanged&) = default;
};

struct DorskApplyReport {
    std::int64_t album_local_id = 0;
    std::optional<std::string> album_remote_id;
    std::vector<std::int64_t> fetched_seqs;
    std::optional<std::int64_t> applied_seq;
    std::optional<std::string> client;
    std::optional<std::int64_t> submitted_at;
    std::string general_note;
    std::int64_t picked_count = 0;
    std::int64_t extra_count = 0;
    std::int64_t extra_amount = 0;
    std::string currency;
    DorskChanged changed;
    std::vector<DorskConflict> conflicts;
    std::vector<DorskUnmatched> unmatched;
    std::vector<DorskRematch> rematched;
    std::vector<DorskHashChanged> hash_changed;
    std::vector<std::string> server_hash_mismatch;
    std::uint64_t xmp_written = 0;
    std::uint64_t elapsed_ms = 0;
    std::uint64_t note_photos = 0;
    std::uint64_t region_photos = 0;
    // Client tags of the applied round that no tag option of the album covers, each time a photo
    // names one: never made library tags.
    std::uint64_t tags_not_applied = 0;

    friend bool operator==(const DorskApplyReport&, const DorskApplyReport&) = default;
};

// Compact, all 21 keys every time: absent optionals as null, empty lists as [].
std::string write_dorsk_apply_report(const DorskApplyReport& report);
// Fails whole on any fault; the last-report lookup then answers that the album has none.
Result<DorskApplyReport, json::Error> parse_dorsk_apply_report(std::string_view text);

} // namespace kesta::core

// Descriptors, keys in the order the writers give them.

template <>
struct kesta::json::Record<kesta::core::DorskClientRef> {
    using T = kesta::core::DorskClientRef;
    static constexpr std::string_view name = "DorskClientRef";
    static constexpr auto fields = StaticList{dflt("id", &T::id), opt("displayName", &T::display_name)};
    static constexpr bool seq_form = true;
};

template <>
struct kesta::json::Record<kesta::core::DorskRegion> {
    using T = kesta::core::DorskRegion;
    static constexpr std::string_view name = "DorskRegion";
    static constexpr auto fields = StaticList{
        dflt("id", &T::id),
        dflt("x", &T::x),
        dflt("y", &T::y),
        dflt("w", &T::w),
        dflt("h", &T::h),
        dflt("shape", &T::shape),
        dflt("note", &T::note),
        dflt("createdBy", &T::created_by),
        dflt("createdAt", &T::created_at),
        dflt("updatedAt", &T::updated_at),
    };
    static constexpr bool seq_form = true;
};

template <>
struct kesta::json::Record<kesta::core::DorskResultPhoto> {
    using T = kesta::core::DorskResultPhoto;
    static constexpr std::string_view name = "DorskResultPhoto";
    static constexpr auto fields = StaticList{
        dflt("photoId", &T::photo_id),
        dflt("kestaItemId", &T::kesta_item_id),
        dflt("quickHash", &T::quick_hash),
        dflt("fileName", &T::file_name),
        dflt("picked", &T::picked),
        dflt("liked", &T::liked),
        opt("heart", &T::heart),
        dflt("print", &T::print),
        dflt("rating", &T::rating),
        dflt("tagIds", &T::tag_ids),
        dflt("tags", &T::tags),
        dflt("note", &T::note),
        dflt("regions", &T::regions),
    };
    static constexpr bool seq_form = true;
};

template <>
struct kesta::json::Record<kesta::core::DorskSubmission> {
    using T = kesta::core::DorskSubmission;
    static constexpr std::string_view name = "DorskSubmission";
    static constexpr auto fields = StaticList{
        dflt("id", &T::id),
        dflt("seq", &T::seq),
        dflt("submittedAt", &T::submitted_at),
        dflt("client", &T::client),
        dflt("rev", &T::rev),
        dflt("generalNote", &T::general_note),
        dflt("pickedCount", &T::picked_count),
        dflt("extraCount", &T::extra_count),
        dflt("extraAmount", &T::extra_amount),
        dflt("currency", &T::currency),
        dflt("photos", &T::photos),
    };
    static constexpr bool seq_form = true;
};

template <>
struct kesta::json::Record<kesta::core::DorskChanged> {
    using T = kesta::core::DorskChanged;
    static constexpr std::string_view name = "DorskChanged";
    static constexpr auto fields = StaticList{
        req("items", &T::items),
        req("ratings", &T::ratings),
        req("tagsAdded", &T::tags_added),
        req("tagsRemoved", &T::tags_removed),
        req("labels", &T::labels),
        req("notes", &T::notes),
        req("regionsAdded", &T::regions_added),
        req("regionsUpdated", &T::regions_updated),
        req("regionsRemoved", &T::regions_removed),
        dflt("picksRemoved", &T::picks_removed),
        dflt("notesRemoved", &T::notes_removed),
        dflt("notesAdded", &T::notes_added),
    };
};

template <>
struct kesta::json::Record<kesta::core::DorskConflict> {
    using T = kesta::core::DorskConflict;
    static constexpr std::string_view name = "DorskConflict";
    static constexpr auto fields =
        StaticList{req("itemId", &T::item_id), req("fileName", &T::file_name), req("field", &T::field),
                   req("studio", &T::studio),  req("client", &T::client),      req("kept", &T::kept)};
};

template <>
struct kesta::json::Record<kesta::core::DorskUnmatched> {
    using T = kesta::core::DorskUnmatched;
    static constexpr std::string_view name = "DorskUnmatched";
    static constexpr auto fields = StaticList{
        req("photoId", &T::photo_id), req("kestaItemId", &T::kesta_item_id), req("fileName", &T::file_name)};
};

template <>
struct kesta::json::Record<kesta::core::DorskRematch> {
    using T = kesta::core::DorskRematch;
    static constexpr std::string_view name = "DorskRematch";
    static constexpr auto fields = StaticList{req("photoId", &T::photo_id), opt("oldItemId", &T::old_item_id),
                                              req("newItemId", &T::new_item_id), req("by", &T::by)};
};

template <>
struct kesta::json::Record<kesta::core::DorskHashChanged> {
    using T = kesta::core::DorskHashChanged;
    static constexpr std::string_view name = "DorskHashChanged";
    static constexpr auto fields =
        StaticList{req("photoId", &T::photo_id), req("itemId", &T::item_id), req("fileName", &T::file_name)};
};

template <>
struct kesta::json::Record<kesta::core::DorskApplyReport> {
    using T = kesta::core::DorskApplyReport;
    static constexpr std::string_view name = "DorskApplyReport";
    static constexpr auto fields = StaticList{
        req("albumLocalId", &T::album_local_id),
        opt("albumRemoteId", &T::album_remote_id),
        req("fetchedSeqs", &T::fetched_seqs),
        opt("appliedSeq", &T::applied_seq),
        opt("client", &T::client),
        opt("submittedAt", &T::submitted_at),
        req("generalNote", &T::general_note),
        req("pickedCount", &T::picked_count),
        req("extraCount", &T::extra_count),
        req("extraAmount", &T::extra_amount),
        req("currency", &T::currency),
        req("changed", &T::changed),
        req("conflicts", &T::conflicts),
        req("unmatched", &T::unmatched),
        req("rematched", &T::rematched),
        req("hashChanged", &T::hash_changed),
        dflt("serverHashMismatch", &T::server_hash_mismatch),
        req("xmpWritten", &T::xmp_written),
        req("elapsedMs", &T::elapsed_ms),
        dflt("notePhotos", &T::note_photos),
        dflt("regionPhotos", &T::region_photos),
        dflt("tagsNotApplied", &T::tags_not_applied),
    };
};
