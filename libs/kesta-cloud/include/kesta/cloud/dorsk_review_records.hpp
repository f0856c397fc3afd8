/*
 * Plain structs hold the service's answers and the request bodies as values, and a Record
 * specialization for each, further down, ties JSON member names to struct members. Both directions
 * run on that one list: req marks a member the reply has to carry, opt one that may be none, dflt
 * one that keeps its initializer when left out. Small records nest in larger ones, so a
 * StudioFinal brings its photos, their reviews and the marked regions in one read. The order that
 * counts is that of the `fields` list, not of the struct: it sets the output order and, where
 * seq_form is true, the meaning of positions in an array.
 */
#pragma once
// The Dorsk service's records for what clients do with an album: the messages, the change feed and
// an album's results, the finished-photo review and its log, and the delivery link. Replies are read
// through read_reply; the ones handed on to the interface are written with json::to_json, members in
// declaration order; the bodies go through write_body, members sorted by key.
#include "kesta/base/static_list.hpp"
#include "kesta/cloud/dorsk_wire.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::cloud {

// Messages ---------------------------------------------------------------------------------------

struct Message {
    std::string id;
    // None stands for a message that names no photo; absent and null in the reply both end up here
    // as none, so the difference is lost after reading.
    std::optional<std::string> photo_id;
    std::string author;
    std::optional<std::string> by;
    std::string text;
    std::int64_t at = 0;
    // Empty when the reply leaves it out: the member is read with dflt and has no initializer,
    // unlike Album's `kind`, which starts from wedding().
    std::string kind;
    std::optional<std::string> client_id;
    std::optional<std::string> device_id;
    std::optional<std::string> review_id;
    friend bool operator==(const Message&, const Message&) = default;
};

// `unread` is the service's number and is not counted from `messages`, so the two need not agree.
// When the reply leaves out `more` or `unread`, they stay false and 0, which looks the same as a
// reply that says so.
struct MessageList {
    std::vector<Message> messages;
    bool more = false;
    std::int64_t unread = 0;
    friend bool operator==(const MessageList&, const MessageList&) = default;
};

// The post body; `photo_id` none is sent as null, never left out. The call trims and checks `text`.
struct PostMessageBody {
    std::optional<std::string> photo_id;
    std::string text;
};

// The mark is text, not a number, and this record puts no condition on it; an empty one would be
// written like any other, so the caller has to supply a meaningful value.
struct MarkReadBody {
    std::string up_to;
};

// Change feed and results ------------------------------------------------------------------------

struct ChangedFinal {
    std::int64_t total = 0;
    std::int64_t ok = 0;
    std::int64_t changes = 0;
    std::int64_t updated = 0;
    // A count like its four neighbours, not an empty optional: here `none` is the name of a state,
    // and 0 is an ordinary value.
    std::int64_t none = 0;
    // Has no counterpart in FinalCounts, which otherwise holds the same five numbers; StudioFinal
    // keeps its approval time beside its counts instead of inside them.
    std::optional<std::int64_t> approved_at;
    friend bool operator==(const ChangedFinal&, const ChangedFinal&) = default;
};

// One album's line in the change feed. The reply has to give `id`, `status`, `rev`, `latest_seq`
// and `updated_at`; the other members fall back to none or to their initializers, so a 0 in
// `heart_count` or `unread` may also mean that the reply did not mention it.
struct ChangedAlbum {
    std::string id;
    std::string status;
    std::int64_t rev = 0;
    std::int64_t latest_seq = 0;
    std::int64_t updated_at = 0;
    std::int64_t heart_count = 0;
    std::int64_t print_count = 0;
    std::optional<std::int64_t> last_activity_at;
    // The initializer is what a reply without `phase` ends up with, because dflt leaves the member
    // alone. Without it such an album would have an empty phase.
    std::string phase = phase_select();
    std::int64_t final_round = 0;
    std::int64_t unread = 0;
    std::optional<std::int64_t> last_message_at;
    std::optional<std::int64_t> last_review_at;
    // None is different from all zeros: absent or null gives none, while an empty object gives a
    // ChangedFinal with its five counts at 0 and no approval time. The name is legal because C++
    // treats `final` as special only in certain positions, such as after a class name.
    std::optional<ChangedFinal> final;
    friend bool operator==(const ChangedAlbum&, const ChangedAlbum&) = default;
};

// `cursor` is kept as the text received and is required even when `albums` is empty. A reply
// without `more` reads as false, that is, as the last page.
struct Changes {
    std::string cursor;
    bool more = false;
    std::vector<ChangedAlbum> albums;
    friend bool operator==(const Changes&, const Changes&) = default;
};

struct LiveClient {
    std::string id;
    // None and the empty text are different values here, so code that shows a name has to handle
    // both.
    std::optional<std::string> display_name;
    std::optional<std::int64_t> last_seen_at;
    friend bool operator==(const LiveClient&, const LiveClient&) = default;
};

// No member is required, so an empty object is a valid Live: rev 0, nothing picked, no activity
// and no clients.
struct Live {
    std::int64_t rev = 0;
    std::int64_t picked_count = 0;
    std::optional<std::int64_t> last_activity_at;
    std::vector<LiveClient> clients;
    friend bool operator==(const Live&, const Live&) = default;
};

// `live` may be missing, which gives the same value as an empty object, so a default Live does not
// prove that the service sent one. `since`, `latest_seq` and `submissions` have to be there,
// though the list may be empty. Equality also compares the raw submissions, and so relies on
// json::Value having its own operator==.
struct Results {
    std::string album_id;
    std::int64_t since = 0;
    std::int64_t latest_seq = 0;
    Live live;
    // Kept as received: each is judged only when its caller reads it as a round.
    std::vector<json::Value> submissions;
    friend bool operator==(const Results&, const Results&) = default;
};

// Finished-photo review --------------------------------------------------------------------------

// A marked area as fractions of the photo; values outside 0..1 are carried unchanged.
struct FinalRegion {
    // The reply has to give all four numbers, so after a successful read a 0 is one that was sent,
    // not a gap filled by the initializer.
    double x = 0;
    double y = 0;
    double w = 0;
    double h = 0;
    // May be empty, as the reply can leave it out; the same goes for `note`. Code that draws a
    // region needs a branch for a shape it does not know.
    std::string shape;
    std::string note;
    friend bool operator==(const FinalRegion&, const FinalRegion&) = default;
};

// The same identity as LiveClient without the last-seen time; tell clients apart by `id`, since
// the display name may be none.
struct ClientRef {
    std::string id;
    std::optional<std::string> display_name;
    friend bool operator==(const ClientRef&, const ClientRef&) = default;
};

// `version` belongs to the review and is separate from StudioFinalPhoto::version. Nothing here
// compares them, so a caller that wants to know whether the latest review concerns the photo's
// present version has to check that itself.
struct FinalReview {
    std::string review_id;
    std::int64_t version = 0;
    std::string verdict;
    std::string note;
    // A plain list, so a review sent without regions and one with an empty list read alike.
    // FinalLogItem keeps that difference by using an optional list.
    std::vector<FinalRegion> regions;
    std::string via;
    ClientRef client;
    std::int64_t at = 0;
    friend bool operator==(const FinalReview&, const FinalReview&) = default;
};

// The hash is required here, although the photo that holds this record may have none of its own. A
// staged entry is therefore either complete or, as a whole, none.
struct StagedVersion {
    std::int64_t version = 0;
    std::string status;
    std::string quick_hash;
    friend bool operator==(const StagedVersion&, const StagedVersion&) = default;
};

// As the service counts them; never recomputed from the photos.
struct FinalCounts {
    std::int64_t total = 0;
    std::int64_t ok = 0;
    std::int64_t changes = 0;
    std::int64_t updated = 0;
    std::int64_t none = 0;
    friend bool operator==(const FinalCounts&, const FinalCounts&) = default;
};

struct Delivery {
    std::string url;
    std::string scope;
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    // Required when a delivery is read, so 0 is not a sign that the reply had no time.
    std::int64_t at = 0;
    friend bool operator==(const Delivery&, const Delivery&) = default;
};

// What the studio sends to record a delivery: `at` is the service's to set, so it has no member.
struct DeliveryBody {
    std::string url;
    std::string scope;
    std::int64_t files = 0;
    std::int64_t bytes = 0;
    friend bool operator==(const DeliveryBody&, const DeliveryBody&) = default;
};

// Carries over the four members that both types have; the `at` of the argument has no place in the
// result. The body holds its texts by value, so it does not depend on `delivery` staying alive.
DeliveryBody delivery_body(const Delivery& delivery);

// A photo carries two ids of different types: `photo_id` is text, `kesta_item_id` a 64-bit
// integer. Keep them apart when matching photos against other records; messages, for instance,
// refer to `photo_id`.
struct StudioFinalPhoto {
    std::string photo_id;
    std::int64_t kesta_item_id = 0;
    // Test for a value instead of comparing with 0: a 0 in the reply is kept as a present id.
    std::optional<std::int64_t> source_kesta_item_id;
    std::string file_name;
    std::string rel_dir;
    std::int64_t version = 0;
    std::optional<std::string> quick_hash;
    // Has a version of its own beside the photo's `version`; reading one never changes the other.
    std::optional<StagedVersion> staged;
    // Any text; the library records only the states it knows.
    std::string state;
    std::optional<FinalReview> latest_review;
    std::int64_t comments = 0;
    friend bool operator==(const StudioFinalPhoto&, const StudioFinalPhoto&) = default;
};

// Each part is stored as sent and nothing is checked across parts: `approved_at` and
// `approval_digest` are separate optionals, so one can be present without the other.
struct StudioFinal {
    std::string album_id;
    std::string phase;
    std::int64_t round = 0;
    std::optional<std::int64_t> approved_at;
    std::optional<std::string> approval_digest;
    std::optional<Delivery> delivery;
    // A reply without counts gives five zeros even when `photos` has entries, so a total of 0 does
    // not prove that the list is empty.
    FinalCounts counts;
    std::int64_t unread = 0;
    std::vector<StudioFinalPhoto> photos;
    friend bool operator==(const StudioFinal&, const StudioFinal&) = default;
};

// Final log --------------------------------------------------------------------------------------

struct LogActor {
    // Only the type is certain; `id` and `name` are independent, so an actor may have either, both
    // or neither.
    std::string type;
    std::optional<std::string> id;
    std::optional<std::string> name;
    friend bool operator==(const LogActor&, const LogActor&) = default;
};

// The entry's own id is a number, unlike the text ids of photos, messages and reviews. The
// optional members depend on what the entry is about, so test each for a value instead of deducing
// its presence from `kind`.
struct FinalLogItem {
    std::int64_t id = 0;
    std::int64_t at = 0;
    std::string kind;
    std::optional<std::string> photo_id;
    std::optional<std::int64_t> round;
    std::optional<std::int64_t> version;
    std::optional<std::string> verdict;
    std::optional<std::string> note;
    // None (absent or null) is not the empty list: the interface tells the two apart.
    std::optional<std::vector<FinalRegion>> regions;
    LogActor by;
    friend bool operator==(const FinalLogItem&, const FinalLogItem&) = default;
};

// Entries stay in the order received; no sorting or removal of duplicates happens here. A missing
// `more` reads as false.
struct FinalLog {
    std::vector<FinalLogItem> items;
    bool more = false;
    friend bool operator==(const FinalLog&, const FinalLog&) = default;
};

} // namespace kesta::cloud

namespace kesta::json {

template <>
struct Record<cloud::Message> {
    using R = cloud::Message;
    static constexpr std::string_view name = "Message";
    // Optional members without a value are written as null, so the interface always sees all ten.
    static constexpr auto fields = StaticList{req("id", &R::id),
                                              opt("photoId", &R::photo_id),
                                              req("author", &R::author),
                                              opt("by", &R::by),
                                              req("text", &R::text),
                                              req("at", &R::at),
                                              dflt("kind", &R::kind),
                                              opt("clientId", &R::client_id),
                                              opt("deviceId", &R::device_id),
                                              opt("reviewId", &R::review_id)};
};

template <>
struct Record<cloud::MessageList> {
    using R = cloud::MessageList;
    static constexpr std::string_view name = "MessageList";
    static constexpr auto fields =
        StaticList{req("messages", &R::messages), dflt("more", &R::more), dflt("unread", &R::unread)};
    // Lets the reply also be an array in the order of `fields`: [[], true, 3] gives no messages,
    // more true and unread 3. Moving an entry in `fields` would change what such an array means.
    // Message has no such form of its own.
    static constexpr bool seq_form = true;
};

template <>
struct Record<cloud::PostMessageBody> {
    using R = cloud::PostMessageBody;
    static constexpr std::string_view name = "PostMessageBody";
    // Leaving out omit_none() is what keeps the null: none and the text "hi" become
    // {"photoId":null,"text":"hi"}. With it, the member would vanish from the body.
    static constexpr auto fields = StaticList{opt("photoId", &R::photo_id), req("text", &R::text)};
};

template <>
struct Record<cloud::MarkReadBody> {
    using R = cloud::MarkReadBody;
    static constexpr std::string_view name = "MarkReadBody";
    static constexpr auto fields = StaticList{req("upTo", &R::up_to)};
};

template <>
struct Record<cloud::ChangedFinal> {
    using R = cloud::ChangedFinal;
    static constexpr std::string_view name = "ChangedFinal";
    // The JSON name `none` is a plain number like the others; only `approvedAt` can be null.
    static constexpr auto fields =
        StaticList{dflt("total", &R::total),     dflt("ok", &R::ok),     dflt("changes", &R::changes),
                   dflt("updated", &R::updated), dflt("none", &R::none), opt("approvedAt", &R::approved_at)};
};

template <>
struct Record<cloud::ChangedAlbum> {
    using R = cloud::ChangedAlbum;
    static constexpr std::string_view name = "ChangedAlbum";
    // The opt members have no omit_none(), so when this is written out, an album without a final
    // part shows "final":null instead of lacking the member.
    static constexpr auto fields = StaticList{req("id", &R::id),
                                              req("status", &R::status),
                                              req("rev", &R::rev),
                                              req("latestSeq", &R::latest_seq),
                                              req("updatedAt", &R::updated_at),
                                              dflt("heartCount", &R::heart_count),
                                              dflt("printCount", &R::print_count),
                                              opt("lastActivityAt", &R::last_activity_at),
                                              dflt("phase", &R::phase), // phase_select()
                                              dflt("finalRound", &R::final_round),
                                              dflt("unread", &R::unread),
                                              opt("lastMessageAt", &R::last_message_at),
                                              opt("lastReviewAt", &R::last_review_at),
                                              opt("final", &R::final)};
};

template <>
struct Record<cloud::Changes> {
    using R = cloud::Changes;
    static constexpr std::string_view name = "Changes";
    static constexpr auto fields =
        StaticList{req("cursor", &R::cursor), dflt("more", &R::more), req("albums", &R::albums)};
    // As an array the order is cursor, more, albums: ["c", false, []] is a last page with no
    // changed albums. The elements of `albums` are described by ChangedAlbum, which does not set
    // seq_form.
    static constexpr bool seq_form = true;
};

template <>
struct Record<cloud::LiveClient> {
    using R = cloud::LiveClient;
    static constexpr std::string_view name = "LiveClient";
    static constexpr auto fields = StaticList{req("id", &R::id), opt("displayName", &R::display_name),
                                              opt("lastSeenAt", &R::last_seen_at)};
};

template <>
struct Record<cloud::Live> {
    using R = cloud::Live;
    static constexpr std::string_view name = "Live";
    // Making one of these req would also make a partial `live` object fail inside Results, where
    // the whole part is optional to send.
    static constexpr auto fields =
        StaticList{dflt("rev", &R::rev), dflt("pickedCount", &R::picked_count),
                   opt("lastActivityAt", &R::last_activity_at), dflt("clients", &R::clients)};
};

template <>
struct Record<cloud::Results> {
    using R = cloud::Results;
    static constexpr std::string_view name = "Results";
    // `submissions` is only required to be a list at this stage; its elements have no Record here,
    // so a new kind of submission needs no change to this description.
    static constexpr auto fields =
        StaticList{req("albumId", &R::album_id), req("since", &R::since), req("latestSeq", &R::latest_seq),
                   dflt("live", &R::live), req("submissions", &R::submissions)};
    // In the array form `live` is the fourth value and `submissions` the fifth; a new member put
    // before them would shift both.
    static constexpr bool seq_form = true;
};

template <>
struct Record<cloud::FinalRegion> {
    using R = cloud::FinalRegion;
    static constexpr std::string_view name = "FinalRegion";
    // Position and size are req because a region with a missing side would otherwise read as one
    // of zero width or height; the two texts can be left out without that harm.
    static constexpr auto fields =
        StaticList{req("x", &R::x), req("y", &R::y),          req("w", &R::w),
                   req("h", &R::h), dflt("shape", &R::shape), dflt("note", &R::note)};
};

template <>
struct Record<cloud::ClientRef> {
    using R = cloud::ClientRef;
    static constexpr std::string_view name = "ClientRef";
    static constexpr auto fields = StaticList{req("id", &R::id), opt("displayName", &R::display_name)};
};

template <>
struct Record<cloud::FinalReview> {
    using R = cloud::FinalReview;
    static constexpr std::string_view name = "FinalReview";
    // A review without its client or verdict does not read, and since it is nested, that failure
    // reaches the photo and the StudioFinal around it.
    static constexpr auto fields = StaticList{req("reviewId", &R::review_id), req("version", &R::version),
                                              req("verdict", &R::verdict),    dflt("note", &R::note),
                                              dflt("regions", &R::regions),   dflt("via", &R::via),
                                              req("client", &R::client),      req("at", &R::at)};
};

template <>
struct Record<cloud::StagedVersion> {
    using R = cloud::StagedVersion;
    static constexpr std::string_view name = "StagedVersion";
    static constexpr auto fields =
        StaticList{req("version", &R::version), req("status", &R::status), req("quickHash", &R::quick_hash)};
};

template <>
struct Record<cloud::FinalCounts> {
    using R = cloud::FinalCounts;
    static constexpr std::string_view name = "FinalCounts";
    static constexpr auto fields =
        StaticList{dflt("total", &R::total), dflt("ok", &R::ok), dflt("changes", &R::changes),
                   dflt("updated", &R::updated), dflt("none", &R::none)};
};

template <>
struct Record<cloud::Delivery> {
    using R = cloud::Delivery;
    static constexpr std::string_view name = "Delivery";
    static constexpr auto fields =
        StaticList{req("url", &R::url), req("scope", &R::scope), req("files", &R::files),
                   req("bytes", &R::bytes), req("at", &R::at)};
};

template <>
struct Record<cloud::DeliveryBody> {
    using R = cloud::DeliveryBody;
    static constexpr std::string_view name = "DeliveryBody";
    // The declared order does not reach the service: write_body sorts by key, so the body runs
    // bytes, files, scope, url.
    static constexpr auto fields = StaticList{req("url", &R::url), req("scope", &R::scope),
                                              req("files", &R::files), req("bytes", &R::bytes)};
};

template <>
struct Record<cloud::StudioFinalPhoto> {
    using R = cloud::StudioFinalPhoto;
    static constexpr std::string_view name = "StudioFinalPhoto";
    // `quickHash`, `staged` and `latestReview` are written as null when none, so the interface
    // finds the same eleven members for each photo.
    static constexpr auto fields = StaticList{req("photoId", &R::photo_id),
                                              req("kestaItemId", &R::kesta_item_id),
                                              opt("sourceKestaItemId", &R::source_kesta_item_id),
                                              req("fileName", &R::file_name),
                                              dflt("relDir", &R::rel_dir),
                                              req("version", &R::version),
                                              opt("quickHash", &R::quick_hash),
                                              opt("staged", &R::staged),
                                              req("state", &R::state),
                                              opt("latestReview", &R::latest_review),
                                              dflt("comments", &R::comments)};
};

template <>
struct Record<cloud::StudioFinal> {
    using R = cloud::StudioFinal;
    static constexpr std::string_view name = "StudioFinal";
    static constexpr auto fields = StaticList{req("albumId", &R::album_id),
                                              req("phase", &R::phase),
                                              req("round", &R::round),
                                              opt("approvedAt", &R::approved_at),
                                              opt("approvalDigest", &R::approval_digest),
                                              opt("delivery", &R::delivery),
                                              dflt("counts", &R::counts),
                                              dflt("unread", &R::unread),
                                              req("photos", &R::photos)};
    // Nine values in the order of `fields`, with `photos` last; only this outer record sets the
    // array form, not the photos, counts or delivery inside it.
    static constexpr bool seq_form = true;
};

template <>
struct Record<cloud::LogActor> {
    using R = cloud::LogActor;
    static constexpr std::string_view name = "LogActor";
    // Without omit_none(), a missing id or name is written as null here, unlike the optional
    // members of the surrounding FinalLogItem that are dropped.
    static constexpr auto fields =
        StaticList{req("type", &R::type), opt("id", &R::id), opt("name", &R::name)};
};

template <>
struct Record<cloud::FinalLogItem> {
    using R = cloud::FinalLogItem;
    static constexpr std::string_view name = "FinalLogItem";
    // Written to the interface in this order: `photoId` always (null when none), the four after it
    // and `regions` only when present.
    static constexpr auto fields = StaticList{req("id", &R::id),
                                              req("at", &R::at),
                                              req("kind", &R::kind),
                                              opt("photoId", &R::photo_id),
                                              opt("round", &R::round).omit_none(),
                                              opt("version", &R::version).omit_none(),
                                              opt("verdict", &R::verdict).omit_none(),
                                              opt("note", &R::note).omit_none(),
                                              opt("regions", &R::regions).omit_none(),
                                              req("by", &R::by)};
};

template <>
struct Record<cloud::FinalLog> {
    using R = cloud::FinalLog;
    static constexpr std::string_view name = "FinalLog";
    static constexpr auto fields = StaticList{req("items", &R::items), dflt("more", &R::more)};
    // The array form is the list of entries followed by `more`, for example [[], false] for an
    // empty log.
    static constexpr bool seq_form = true;
};

} // namespace kesta::json
