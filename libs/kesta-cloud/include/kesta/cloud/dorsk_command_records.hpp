#pragma once
// The records the Dorsk commands take from the interface and answer it: the album request with its
// gallery settings, the album settings the library stores (built once, read back leniently), the
// status, note, finished-photo and update answers, the payload of "dorsk://done", and the reading of
// the client rounds the service sends. Every answer is written compact in declaration order and
// leaves no key out: none is written as null, an empty list as [].
#include "kesta/base/json.hpp"
#include "kesta/base/static_list.hpp"
#include "kesta/cloud/dorsk_records.hpp"
#include "kesta/cloud/dorsk_review_records.hpp"
#include "kesta/decode/export_options.hpp"
#include "kesta/dorsk/docs.hpp"
#include "kesta/dorsk/dorsk.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::cloud {

// Album request --------------------------------------------------------------------------------

// The gallery settings of a new album. As the create body (write_body) `accessCode` and `expiresAt`
// are always written, null when none; `eventDate`, `printLimit`, `kind` and `welcome` only when set.
struct AlbumInput {
    std::string title;
    std::optional<std::string> access_code;
    SelectionRule selection_rule;
    Package package;
    Permissions permissions;
    std::string theme;
    bool watermarked = false;
    bool show_file_names = false;
    std::optional<std::int64_t> expires_at;
    std::optional<std::string> event_date;
    std::optional<std::int64_t> print_limit;
    std::optional<std::string> kind;
    std::optional<std::string> welcome;
    friend bool operator==(const AlbumInput&, const AlbumInput&) = default;
};

// The "req" argument of dorsk_create_album; also read as an array of one to five values.
struct CreateRequest {
    AlbumInput album;
    core::dorsk::DorskKestaOpts kesta;
    std::optional<decode::Watermark> watermark;
    json::Value source; // kept as sent, never looked into
    std::optional<std::int64_t> cover_item_id;
    friend bool operator==(const CreateRequest&, const CreateRequest&) = default;
};

// Whether the request holds an access code that counts: one with a character that is not white
// space. The code itself goes to the code store untrimmed and never into the settings.
bool has_counted_code(const CreateRequest& request);

// The album settings stored with a new album: `album` without `accessCode`, `hasAccessCode`,
// `kesta` with `hearts` true, `watermark` with its floats widened (or null), `source` unchanged,
// `coverItemId` (or null). Written with write_value, every object's keys stand in byte order.
json::Value album_settings(const CreateRequest& request);

// Readers of stored settings (parsed settings_json). None of them fails its caller: an unreadable
// part counts as absent. The `kesta` block is read by core::dorsk::kesta_opts_from_settings.
std::optional<AlbumInput> stored_album(const json::Value& settings);
std::optional<decode::Watermark> stored_album_watermark(const json::Value& settings);
bool has_access_code(const json::Value& settings); // only the JSON true

// Account and notes ------------------------------------------------------------------------------

struct PairedAccount {
    std::string server_url;
    std::string device_id;
    std::string studio_name;
    friend bool operator==(const PairedAccount&, const PairedAccount&) = default;
};

// The dorsk_status answer.
struct DorskStatus {
    std::string server_url;
    std::optional<PairedAccount> account;
    std::optional<std::string> account_error;
    // The refusal code of that error's kind (a locked keyring, none running ...); null beside a
    // null error.
    std::optional<std::string> account_error_code;
    std::optional<std::int64_t> busy_album;
    bool admin_pairing = false;
};

// The dorsk_item_notes answer; each region written as an ItemNote (Record<DorskRegionEntry>).
struct ItemNotes {
    std::vector<std::string> notes;
    std::vector<core::dorsk::DorskRegionEntry> regions;
};

// Finished photos ------------------------------------------------------------------------------

struct FinalDirCount {
    std::string dir;
    std::uint64_t count = 0;
};

struct FinalChangedFile {
    std::int64_t item_id = 0;
    std::string file_name;
    std::string rel_dir;
    std::optional<std::int64_t> mtime_ms;
};

struct FinalSummary {
    std::int64_t album_id = 0;
    std::string album_title;
    bool has_code = false;
    std::uint64_t total = 0;
    std::uint64_t unmatched = 0;
    std::uint64_t new_count = 0;
    std::uint64_t changed_count = 0;
    std::uint64_t settling_count = 0;
    std::vector<FinalDirCount> by_dir;
    std::vector<FinalChangedFile> changed;
    std::vector<std::string> roots;
    std::optional<std::string> suggested;
};

// One photo an album upload failed to send: its text and, beside it, the refusal code of a failure
// the page tells apart, or the kind of a file's failure the page words itself; each left out
// without.
struct FailedDto {
    std::string name;
    std::string error;
    std::optional<std::string> code{};
    std::optional<std::string> error_kind{};
    friend bool operator==(const FailedDto&, const FailedDto&) = default;
};

struct FinalDelivery {
    std::string url;
    std::string scope;
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    std::int64_t at = 0;
};

struct FinalCountsDto {
    std::int64_t total = 0;
    std::int64_t ok = 0;
    std::int64_t changes = 0;
    std::int64_t updated = 0;
    std::int64_t none = 0;
};

struct FinalReviewDto {
    std::string review_id;
    std::int64_t version = 0;
    std::string verdict;
    std::string note;
    std::vector<FinalRegion> regions;
    std::string via;
    std::optional<std::string> client_name;
    std::int64_t at = 0;
};

struct FinalPhotoDto {
    std::string photo_id;
    std::int64_t kesta_item_id = 0;
    std::optional<std::int64_t> source_kesta_item_id;
    std::string file_name;
    std::string rel_dir;
    std::int64_t version = 0;
    std::string state;
    std::optional<FinalReviewDto> latest_review;
    std::int64_t comments = 0;
};

struct FinalDto {
    std::int64_t album_id = 0;
    std::string phase;
    std::int64_t round = 0;
    std::optional<std::int64_t> approved_at;
    std::optional<std::string> approval_digest;
    std::optional<FinalDelivery> delivery;
    FinalCountsDto counts;
    std::int64_t unread = 0;
    std::vector<FinalPhotoDto> photos;
};

// Updates and the end of an album job -----------------------------------------------------------

// The dorsk_update answer.
struct UpdateReply {
    std::optional<core::DorskApplyReport> report;
    std::int64_t live_picked = 0;
    std::uint64_t live_clients = 0;
    std::optional<std::int64_t> last_activity_at;
    json::Value tier; // the applied round's "tier" as sent, or null
};

// The payload of "dorsk://done".
struct JobDone {
    std::int64_t album_local_id = 0;
    std::string title;
    std::optional<std::string> url;
    std::optional<std::string> access_code;
    bool published = false;
    std::uint64_t ready = 0;
    std::uint64_t total = 0;
    std::vector<FailedDto> failed;
    std::uint64_t failed_more = 0;
    bool cancelled = false;
    std::optional<std::string> error;
    // The refusal code beside `error`, where the page tells that failure apart; left out without.
    std::optional<std::string> code{};
};

// An answer as compact text. These records hold no paths, so the write cannot fail.
template <class T>
std::string write_answer(const T& record) {
    return json::to_json(record).value();
}

// Client rounds ----------------------------------------------------------------------------------

// A round read from the service, beside the value it came from as compact text (keys in byte
// order), which the library keeps as the round's snapshot.
struct FetchedRound {
    core::DorskSubmission round;
    std::string text;
};

// Every value must read: the first that does not gives "lần gửi không đúng hợp đồng: <failure>".
Result<std::vector<FetchedRound>, std::string> read_rounds_strict(std::span<const json::Value> values);
// Values that do not read are passed over.
std::vector<FetchedRound> read_rounds_lenient(std::span<const json::Value> values);

// The first object whose "seq" is an integer equal to `seq` (3.0 is no integer).
const json::Value* find_by_seq(std::span<const json::Value> values, std::int64_t seq);
// A copy of the object's "tier" when present and not null, whatever its kind.
std::optional<json::Value> json_tier(const json::Value& value);
// The "tier" of the applied round, null when there is no applied seq, no match or no tier.
json::Value tier_of(std::span<const json::Value> values, std::optional<std::int64_t> applied_seq);

} // namespace kesta::cloud

namespace kesta::json {

template <>
struct Record<cloud::AlbumInput> {
    using R = cloud::AlbumInput;
    static constexpr std::string_view name = "AlbumInput";
    static constexpr auto fields = StaticList{
        req("title", &R::title),
        opt("accessCode", &R::access_code),
        req("selectionRule", &R::selection_rule),
        req("package", &R::package),
        req("permissions", &R::permissions),
        req("theme", &R::theme),
        req("watermarked", &R::watermarked),
        req("showFileNames", &R::show_file_names),
        opt("expiresAt", &R::expires_at),
        opt("eventDate", &R::event_date).omit_none(),
        opt("printLimit", &R::print_limit).omit_none(),
        opt("kind", &R::kind).omit_none(),
        opt("welcome", &R::welcome).omit_none(),
    };
};

template <>
struct Record<cloud::CreateRequest> {
    using R = cloud::CreateRequest;
    static constexpr std::string_view name = "CreateRequest";
    static constexpr auto fields = StaticList{
        req("album", &R::album),
        dflt("kesta", &R::kesta),
        opt("watermark", &R::watermark),
        dflt("source", &R::source),
        opt("coverItemId", &R::cover_item_id),
    };
    static constexpr bool seq_form = true;
};

template <>
struct Record<cloud::PairedAccount> {
    using R = cloud::PairedAccount;
    static constexpr std::string_view name = "PairedAccount";
    static constexpr auto fields = StaticList{
        req("serverUrl", &R::server_url), req("deviceId", &R::device_id), req("studioName", &R::studio_name)};
};

template <>
struct Record<cloud::DorskStatus> {
    using R = cloud::DorskStatus;
    static constexpr std::string_view name = "DorskStatus";
    static constexpr auto fields =
        StaticList{req("serverUrl", &R::server_url),       opt("account", &R::account),
                   opt("accountError", &R::account_error), opt("accountErrorCode", &R::account_error_code),
                   opt("busyAlbum", &R::busy_album),       req("adminPairing", &R::admin_pairing)};
};

// The ItemNote form of a stored client region.
template <>
struct Record<core::dorsk::DorskRegionEntry> {
    using R = core::dorsk::DorskRegionEntry;
    static constexpr std::string_view name = "ItemNote";
    static constexpr auto fields = StaticList{
        req("remoteId", &R::remote_id),
        opt("commentId", &R::comment_id),
        req("x", &R::x),
        req("y", &R::y),
        req("w", &R::w),
        req("h", &R::h),
        req("shape", &R::shape),
        req("note", &R::note),
        opt("author", &R::author),
    };
};

template <>
struct Record<cloud::ItemNotes> {
    using R = cloud::ItemNotes;
    static constexpr std::string_view name = "ItemNotes";
    static constexpr auto fields = StaticList{req("notes", &R::notes), req("regions", &R::regions)};
};

template <>
struct Record<cloud::FinalDirCount> {
    using R = cloud::FinalDirCount;
    static constexpr std::string_view name = "FinalDirCount";
    static constexpr auto fields = StaticList{req("dir", &R::dir), req("count", &R::count)};
};

template <>
struct Record<cloud::FinalChangedFile> {
    using R = cloud::FinalChangedFile;
    static constexpr std::string_view name = "FinalChangedFile";
    static constexpr auto fields = StaticList{req("itemId", &R::item_id), req("fileName", &R::file_name),
                                              req("relDir", &R::rel_dir), opt("mtimeMs", &R::mtime_ms)};
};

template <>
struct Record<cloud::FinalSummary> {
    using R = cloud::FinalSummary;
    static constexpr std::string_view name = "FinalSummary";
    static constexpr auto fields = StaticList{
        req("albumId", &R::album_id),
        req("albumTitle", &R::album_title),
        req("hasCode", &R::has_code),
        req("total", &R::total),
        req("unmatched", &R::unmatched),
        req("newCount", &R::new_count),
        req("changedCount", &R::changed_count),
        req("settlingCount", &R::settling_count),
        req("byDir", &R::by_dir),
        req("changed", &R::changed),
        req("roots", &R::roots),
        opt("suggested", &R::suggested),
    };
};

template <>
struct Record<cloud::FailedDto> {
    using R = cloud::FailedDto;
    static constexpr std::string_view name = "FailedDto";
    static constexpr auto fields =
        StaticList{req("name", &R::name), req("error", &R::error), opt("code", &R::code).omit_none(),
                   opt("errorKind", &R::error_kind).omit_none()};
};

template <>
struct Record<cloud::FinalDelivery> {
    using R = cloud::FinalDelivery;
    static constexpr std::string_view name = "FinalDelivery";
    static constexpr auto fields =
        StaticList{req("url", &R::url), req("scope", &R::scope), req("files", &R::files),
                   req("bytes", &R::bytes), req("at", &R::at)};
};

template <>
struct Record<cloud::FinalCountsDto> {
    using R = cloud::FinalCountsDto;
    static constexpr std::string_view name = "FinalCountsDto";
    static constexpr auto fields =
        StaticList{req("total", &R::total), req("ok", &R::ok), req("changes", &R::changes),
                   req("updated", &R::updated), req("none", &R::none)};
};

template <>
struct Record<cloud::FinalReviewDto> {
    using R = cloud::FinalReviewDto;
    static constexpr std::string_view name = "FinalReviewDto";
    static constexpr auto fields = StaticList{req("reviewId", &R::review_id),     req("version", &R::version),
                                              req("verdict", &R::verdict),        req("note", &R::note),
                                              req("regions", &R::regions),        req("via", &R::via),
                                              opt("clientName", &R::client_name), req("at", &R::at)};
};

template <>
struct Record<cloud::FinalPhotoDto> {
    using R = cloud::FinalPhotoDto;
    static constexpr std::string_view name = "FinalPhotoDto";
    static constexpr auto fields = StaticList{
        req("photoId", &R::photo_id),
        req("kestaItemId", &R::kesta_item_id),
        opt("sourceKestaItemId", &R::source_kesta_item_id),
        req("fileName", &R::file_name),
        req("relDir", &R::rel_dir),
        req("version", &R::version),
        req("state", &R::state),
        opt("latestReview", &R::latest_review),
        req("comments", &R::comments),
    };
};

template <>
struct Record<cloud::FinalDto> {
    using R = cloud::FinalDto;
    static constexpr std::string_view name = "FinalDto";
    static constexpr auto fields = StaticList{
        req("albumId", &R::album_id),
        req("phase", &R::phase),
        req("round", &R::round),
        opt("approvedAt", &R::approved_at),
        opt("approvalDigest", &R::approval_digest),
        opt("delivery", &R::delivery),
        req("counts", &R::counts),
        req("unread", &R::unread),
        req("photos", &R::photos),
    };
};

template <>
struct Record<cloud::UpdateReply> {
    using R = cloud::UpdateReply;
    static constexpr std::string_view name = "UpdateReply";
    static constexpr auto fields = StaticList{
        opt("report", &R::report), req("livePicked", &R::live_picked), req("liveClients", &R::live_clients),
        opt("lastActivityAt", &R::last_activity_at), req("tier", &R::tier)};
};

template <>
struct Record<cloud::JobDone> {
    using R = cloud::JobDone;
    static constexpr std::string_view name = "JobDone";
    static constexpr auto fields = StaticList{
        req("albumLocalId", &R::album_local_id),
        req("title", &R::title),
        opt("url", &R::url),
        opt("accessCode", &R::access_code),
        req("published", &R::published),
        req("ready", &R::ready),
        req("total", &R::total),
        req("failed", &R::failed),
        req("failedMore", &R::failed_more),
        req("cancelled", &R::cancelled),
        opt("error", &R::error),
        opt("code", &R::code).omit_none(),
    };
};

} // namespace kesta::json
