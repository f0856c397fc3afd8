/*
 * Pairs plain structs with a json::Record specialization for each, which ties the C++ members to
 * their JSON keys. A request goes from struct through its Record into a json::Value and then
 * compact text; a reply goes from text through its Record into a struct, or ends as one error for
 * the whole reply. An upsert sends photos with their variants, and its reply gives each photo an
 * id and upload slots, whose tickets feed the upload call; the confirm body then names photos by
 * that id. A member crosses the wire only when it is in the fields list, so a new one must be
 * added in both places.
 */
#pragma once
// The Dorsk service's records for putting photos on an album and for handing finished photos over:
// the upsert, confirm, publish, send, reopen and stars bodies (written through write_body, members
// sorted by key) and their replies (read through read_reply). The records only carry the values;
// the calls check limits, tickets and links before anything is sent or used.
#include "kesta/base/static_list.hpp"
#include "kesta/cloud/dorsk_wire.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::cloud {

// Album photos: upsert ---------------------------------------------------------------------------

struct VariantInput {
    std::string kind;
    std::string format;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    // Nothing here holds this to kMaxUploadBody (8,388,608); the 64-bit type takes far larger
    // values, so the limit has to be applied before the file is sent.
    std::uint64_t bytes = 0;
    std::string sha256;
    friend bool operator==(const VariantInput&, const VariantInput&) = default;
};

struct PhotoInput {
    // The caller's own id for the photo. The upsert reply repeats it beside the service's
    // photo_id, which makes it the link between a local item and its slots; the list itself does
    // not refuse the same id twice.
    std::int64_t kesta_item_id = 0;
    std::string quick_hash;
    std::string file_name;
    std::int64_t sort_order = 0;
    std::string thumbhash;
    std::vector<VariantInput> variants;
    // None leaves the member out of the body altogether, while an empty string is still a value
    // and is written as "scene":"". The same holds for group_key.
    std::optional<std::string> scene;
    std::optional<std::string> group_key;
    friend bool operator==(const PhotoInput&, const PhotoInput&) = default;
};

struct PhotoUpsertBody {
    std::vector<PhotoInput> photos;
};

// An upload ticket. Carried as the service gave it; the upload call checks it before use.
struct Upload {
    std::string method;
    std::string url;
    // The map compares names byte by byte, so "Content-Type" and "content-type" would be two
    // entries; a lookup has to allow for the service's spelling.
    std::map<std::string, std::string> headers;
    // Stays 0 when the reply gives no expiresAt. The margins for a ticket's remaining life are in
    // milliseconds: with 45,000 left it is too short-lived to start an upload (60,000) but still
    // good for an attempt within one (30,000).
    std::int64_t expires_at = 0;
    friend bool operator==(const Upload&, const Upload&) = default;
};

// One variant's place in the reply. It shares only kind and format with VariantInput, and carries
// no hash or size, so those two together are what tells which file belongs in the slot.
struct UploadSlot {
    std::string kind;
    std::string format;
    // Kept as free text, like the other state and status members, so a word this client does not
    // know still reads without an error; code that compares it needs a branch for the unknown.
    std::string state;
    // Test this before use, since a slot may come without a ticket. UploadTask points at the
    // Upload instead of copying it, so the list that owns the slot must not be changed or dropped
    // while an upload call runs.
    std::optional<Upload> upload;
    friend bool operator==(const UploadSlot&, const UploadSlot&) = default;
};

// An offer to send several variant files in one request; its caps are applied by the client.
struct UploadBatch {
    std::string method;
    std::string url;
    // Usize has its own codec: 20 is taken, while -1 and 1.5 each fail the whole reply with a text
    // that names "usize". A plain std::uint64_t would read through a different codec.
    Usize max_tickets;
    std::uint64_t max_bytes = 0;
    friend bool operator==(const UploadBatch&, const UploadBatch&) = default;
};

struct PhotoSlots {
    std::int64_t kesta_item_id = 0;
    std::string photo_id;
    std::string status;
    std::vector<UploadSlot> uploads;
    friend bool operator==(const PhotoSlots&, const PhotoSlots&) = default;
};

struct PhotoSlotsList {
    std::vector<PhotoSlots> photos;
    // None when the reply makes no batch offer; the tickets in the slots do not depend on it.
    std::optional<UploadBatch> upload_batch;
    friend bool operator==(const PhotoSlotsList&, const PhotoSlotsList&) = default;
};

// Album photos: confirm and publish --------------------------------------------------------------

// The confirm bodies of album photos and of finished photos, and the send body of finished photos.
struct PhotoIdsBody {
    std::vector<std::string> photo_ids;
};

struct MissingVariant {
    std::string kind;
    std::string format;
    friend bool operator==(const MissingVariant&, const MissingVariant&) = default;
};

// There is no kesta_item_id here. To get back to the local item, look up photo_id in the
// PhotoSlots of the upsert reply, which holds both ids.
struct PhotoReady {
    std::string photo_id;
    std::string status;
    // Also empty when the reply leaves the member out, so an empty list alone does not show that
    // the service reported on the variants; read it together with status.
    std::vector<MissingVariant> missing;
    friend bool operator==(const PhotoReady&, const PhotoReady&) = default;
};

struct PhotoReadyList {
    std::vector<PhotoReady> photos;
    friend bool operator==(const PhotoReadyList&, const PhotoReadyList&) = default;
};

struct PublishBody {
    bool force = false;
};

struct Published {
    std::string status;
    std::string url;
    // None is kept apart from 0, so test for a value before using it as a time.
    std::optional<std::int64_t> published_at;
    std::int64_t ready_count = 0;
    std::int64_t pending_count = 0;
    friend bool operator==(const Published&, const Published&) = default;
};

// Studio stars -----------------------------------------------------------------------------------

struct StarItem {
    std::int64_t kesta_item_id = 0;
    std::int64_t stars = 0;
    friend bool operator==(const StarItem&, const StarItem&) = default;
};

struct StarsBody {
    std::vector<StarItem> items;
};

// The stars reply is a free value: its `updated` counts only when it is an unsigned integer.
std::uint64_t stars_updated(const json::Value& reply);

// Finished photos --------------------------------------------------------------------------------

struct FinalPhotoInput {
    std::int64_t kesta_item_id = 0;
    std::string quick_hash;
    std::string file_name;
    std::int64_t sort_order = 0;
    std::string thumbhash;
    std::vector<VariantInput> variants;
    std::string rel_dir;
    // Unlike scene and group_key of PhotoInput, its field has no omit_none, so none is not dropped
    // from the body.
    std::optional<std::int64_t> source_kesta_item_id;
    std::string note;
    friend bool operator==(const FinalPhotoInput&, const FinalPhotoInput&) = default;
};

struct FinalUpsertBody {
    std::vector<FinalPhotoInput> photos;
};

// PhotoSlots with a version and a state of the photo itself; that state is separate from the state
// of each entry in uploads.
struct FinalSlots {
    std::int64_t kesta_item_id = 0;
    std::string photo_id;
    std::string status;
    std::vector<UploadSlot> uploads;
    // Signed 64-bit, the same type as the version in TicketKey. Unlike there it is required, so a
    // reply without it fails.
    std::int64_t version = 0;
    std::string state;
    friend bool operator==(const FinalSlots&, const FinalSlots&) = default;
};

struct FinalSlotsList {
    std::vector<FinalSlots> photos;
    std::optional<UploadBatch> upload_batch;
    friend bool operator==(const FinalSlotsList&, const FinalSlotsList&) = default;
};

struct FinalReady {
    std::string photo_id;
    std::int64_t version = 0;
    std::string status;
    std::vector<MissingVariant> missing;
    friend bool operator==(const FinalReady&, const FinalReady&) = default;
};

struct FinalReadyList {
    std::vector<FinalReady> photos;
    friend bool operator==(const FinalReadyList&, const FinalReadyList&) = default;
};

// The reply to the send call. not_ready may be missing from the reply and is then empty, while the
// other members must be present.
struct FinalSent {
    std::int64_t round = 0;
    std::int64_t sent = 0;
    std::string phase;
    std::string url;
    std::vector<std::string> not_ready;
    friend bool operator==(const FinalSent&, const FinalSent&) = default;
};

// The reopen body: {} or {"message": ...}; built by reopen_body.
struct ReopenBody {
    // Fill it through reopen_body, which trims: "  hi " becomes {"message":"hi"}. Text set here
    // directly is written as it stands, and a blank string would be sent because only none is left
    // out.
    std::optional<std::string> message;
};

// The message trimmed of white space; absent or blank gives the empty object.
ReopenBody reopen_body(std::optional<std::string_view> message);

struct Reopened {
    std::optional<std::int64_t> approved_at;
    std::int64_t reopened_at = 0;
    friend bool operator==(const Reopened&, const Reopened&) = default;
};

} // namespace kesta::cloud

namespace kesta::json {

// The specialization must be visible before code first reads or writes the record, so it lives in
// the header with the struct. The quoted keys are the contract with the service; renaming a C++
// member changes only the pointer beside its key.
template <>
struct Record<cloud::VariantInput> {
    using R = cloud::VariantInput;
    static constexpr std::string_view name = "VariantInput";
    // The order of this list does not set the order in the body, because write_body goes through a
    // Value: a variant comes out as bytes, format, height, kind, sha256, width.
    static constexpr auto fields =
        StaticList{req("kind", &R::kind),     req("format", &R::format), req("width", &R::width),
                   req("height", &R::height), req("bytes", &R::bytes),   req("sha256", &R::sha256)};
};

template <>
struct Record<cloud::PhotoInput> {
    using R = cloud::PhotoInput;
    static constexpr std::string_view name = "PhotoInput";
    static constexpr auto fields =
        StaticList{req("kestaItemId", &R::kesta_item_id), req("quickHash", &R::quick_hash),
                   req("fileName", &R::file_name),        req("sortOrder", &R::sort_order),
                   req("thumbhash", &R::thumbhash),       req("variants", &R::variants),
                   opt("scene", &R::scene).omit_none(),   opt("groupKey", &R::group_key).omit_none()};
};

template <>
struct Record<cloud::PhotoUpsertBody> {
    using R = cloud::PhotoUpsertBody;
    static constexpr std::string_view name = "PhotoUpsertBody";
    static constexpr auto fields = StaticList{req("photos", &R::photos)};
};

template <>
struct Record<cloud::Upload> {
    using R = cloud::Upload;
    static constexpr std::string_view name = "Upload";
    // req makes a reply without the member fail, while dflt leaves the struct's own default in
    // place: no headers gives an empty map.
    static constexpr auto fields =
        StaticList{req("method", &R::method), req("url", &R::url), dflt("headers", &R::headers),
                   dflt("expiresAt", &R::expires_at)};
};

template <>
struct Record<cloud::UploadSlot> {
    using R = cloud::UploadSlot;
    static constexpr std::string_view name = "UploadSlot";
    static constexpr auto fields = StaticList{req("kind", &R::kind), req("format", &R::format),
                                              req("state", &R::state), opt("upload", &R::upload)};
};

template <>
struct Record<cloud::UploadBatch> {
    using R = cloud::UploadBatch;
    static constexpr std::string_view name = "UploadBatch";
    static constexpr auto fields =
        StaticList{req("method", &R::method), req("url", &R::url), req("maxTickets", &R::max_tickets),
                   req("maxBytes", &R::max_bytes)};
};

template <>
struct Record<cloud::PhotoSlots> {
    using R = cloud::PhotoSlots;
    static constexpr std::string_view name = "PhotoSlots";
    // One photo lacking any of these members fails the entire list, not just that photo, since no
    // partial record is handed out.
    static constexpr auto fields =
        StaticList{req("kestaItemId", &R::kesta_item_id), req("photoId", &R::photo_id),
                   req("status", &R::status), req("uploads", &R::uploads)};
};

template <>
struct Record<cloud::PhotoSlotsList> {
    using R = cloud::PhotoSlotsList;
    static constexpr std::string_view name = "PhotoSlotsList";
    static constexpr auto fields =
        StaticList{req("photos", &R::photos), opt("uploadBatch", &R::upload_batch)};
};

template <>
struct Record<cloud::PhotoIdsBody> {
    using R = cloud::PhotoIdsBody;
    static constexpr std::string_view name = "PhotoIdsBody";
    static constexpr auto fields = StaticList{req("photoIds", &R::photo_ids)};
};

template <>
struct Record<cloud::MissingVariant> {
    using R = cloud::MissingVariant;
    static constexpr std::string_view name = "MissingVariant";
    static constexpr auto fields = StaticList{req("kind", &R::kind), req("format", &R::format)};
};

template <>
struct Record<cloud::PhotoReady> {
    using R = cloud::PhotoReady;
    static constexpr std::string_view name = "PhotoReady";
    static constexpr auto fields =
        StaticList{req("photoId", &R::photo_id), req("status", &R::status), dflt("missing", &R::missing)};
};

template <>
struct Record<cloud::PhotoReadyList> {
    using R = cloud::PhotoReadyList;
    static constexpr std::string_view name = "PhotoReadyList";
    static constexpr auto fields = StaticList{req("photos", &R::photos)};
};

template <>
struct Record<cloud::PublishBody> {
    using R = cloud::PublishBody;
    static constexpr std::string_view name = "PublishBody";
    // Written even when false, so the body is {"force":false} and not an empty object.
    static constexpr auto fields = StaticList{req("force", &R::force)};
};

template <>
struct Record<cloud::Published> {
    using R = cloud::Published;
    static constexpr std::string_view name = "Published";
    static constexpr auto fields =
        StaticList{req("status", &R::status), req("url", &R::url), opt("publishedAt", &R::published_at),
                   req("readyCount", &R::ready_count), req("pendingCount", &R::pending_count)};
    static constexpr bool seq_form = true;
};

template <>
struct Record<cloud::StarItem> {
    using R = cloud::StarItem;
    static constexpr std::string_view name = "StarItem";
    static constexpr auto fields = StaticList{req("kestaItemId", &R::kesta_item_id), req("stars", &R::stars)};
};

template <>
struct Record<cloud::StarsBody> {
    using R = cloud::StarsBody;
    static constexpr std::string_view name = "StarsBody";
    static constexpr auto fields = StaticList{req("items", &R::items)};
};

template <>
struct Record<cloud::FinalPhotoInput> {
    using R = cloud::FinalPhotoInput;
    static constexpr std::string_view name = "FinalPhotoInput";
    static constexpr auto fields = StaticList{req("kestaItemId", &R::kesta_item_id),
                                              req("quickHash", &R::quick_hash),
                                              req("fileName", &R::file_name),
                                              req("sortOrder", &R::sort_order),
                                              req("thumbhash", &R::thumbhash),
                                              req("variants", &R::variants),
                                              req("relDir", &R::rel_dir),
                                              opt("sourceKestaItemId", &R::source_kesta_item_id),
                                              req("note", &R::note)};
};

template <>
struct Record<cloud::FinalUpsertBody> {
    using R = cloud::FinalUpsertBody;
    static constexpr std::string_view name = "FinalUpsertBody";
    static constexpr auto fields = StaticList{req("photos", &R::photos)};
};

template <>
struct Record<cloud::FinalSlots> {
    using R = cloud::FinalSlots;
    static constexpr std::string_view name = "FinalSlots";
    static constexpr auto fields = StaticList{
        req("kestaItemId", &R::kesta_item_id), req("photoId", &R::photo_id), req("status", &R::status),
        req("uploads", &R::uploads),           req("version", &R::version),  req("state", &R::state)};
};

template <>
struct Record<cloud::FinalSlotsList> {
    using R = cloud::FinalSlotsList;
    static constexpr std::string_view name = "FinalSlotsList";
    static constexpr auto fields =
        StaticList{req("photos", &R::photos), opt("uploadBatch", &R::upload_batch)};
};

template <>
struct Record<cloud::FinalReady> {
    using R = cloud::FinalReady;
    static constexpr std::string_view name = "FinalReady";
    static constexpr auto fields = StaticList{req("photoId", &R::photo_id), req("version", &R::version),
                                              req("status", &R::status), dflt("missing", &R::missing)};
};

template <>
struct Record<cloud::FinalReadyList> {
    using R = cloud::FinalReadyList;
    static constexpr std::string_view name = "FinalReadyList";
    static constexpr auto fields = StaticList{req("photos", &R::photos)};
};

template <>
struct Record<cloud::FinalSent> {
    using R = cloud::FinalSent;
    static constexpr std::string_view name = "FinalSent";
    static constexpr auto fields =
        StaticList{req("round", &R::round), req("sent", &R::sent), req("phase", &R::phase),
                   req("url", &R::url), dflt("notReady", &R::not_ready)};
};

template <>
struct Record<cloud::ReopenBody> {
    using R = cloud::ReopenBody;
    static constexpr std::string_view name = "ReopenBody";
    // omit_none is what turns a missing message into {}.
    static constexpr auto fields = StaticList{opt("message", &R::message).omit_none()};
};

template <>
struct Record<cloud::Reopened> {
    using R = cloud::Reopened;
    static constexpr std::string_view name = "Reopened";
    static constexpr auto fields =
        StaticList{opt("approvedAt", &R::approved_at), req("reopenedAt", &R::reopened_at)};
    static constexpr bool seq_form = true;
};

} // namespace kesta::json
