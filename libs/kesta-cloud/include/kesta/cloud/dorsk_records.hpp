#pragma once
// The Dorsk service's records for albums, album settings, the studio's brand and package catalogue,
// and device pairing, each described once: the reply readers, the request-body writers (through
// write_body, members sorted by key) and the replies to the interface (declaration order) all use
// these descriptions. The checks the client makes before sending a catalogue or a logo live here too.
#include "kesta/base/static_list.hpp"
#include "kesta/cloud/dorsk_wire.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::cloud {

// Album settings ------------------------------------------------------------------------------

struct SelectionRule {
    std::string kind;
    std::optional<std::int64_t> min;
    std::optional<std::int64_t> max;
    friend bool operator==(const SelectionRule&, const SelectionRule&) = default;
};

struct PackageTier {
    std::string id;
    std::string name;
    std::int64_t price = 0;
    std::int64_t included_count = 0;
    friend bool operator==(const PackageTier&, const PackageTier&) = default;
};

struct Package {
    std::optional<std::int64_t> included_count;
    std::int64_t extra_price = 0;
    std::string currency;
    std::vector<PackageTier> tiers;
    std::optional<std::string> tier_id;
    friend bool operator==(const Package&, const Package&) = default;
};

struct TagOption {
    std::string id;
    std::string name;
    std::optional<std::string> color;
    friend bool operator==(const TagOption&, const TagOption&) = default;
};

struct Permissions {
    bool rating = false;
    std::vector<TagOption> tags;
    bool regions = false;
    bool photo_notes = false;
    bool general_note = false;
    std::string download;
    friend bool operator==(const Permissions&, const Permissions&) = default;
};

// The text of the first rule that the tiers about to be sent break, or none when they may go.
std::optional<std::string> validate_tiers(std::span<const PackageTier> tiers);

// Albums --------------------------------------------------------------------------------------

struct AlbumCounts {
    std::int64_t photos = 0;
    std::int64_t ready = 0;
    std::int64_t zoom_ready = 0;
    friend bool operator==(const AlbumCounts&, const AlbumCounts&) = default;
};

struct AlbumActivity {
    std::int64_t clients = 0;
    std::optional<std::int64_t> last_activity_at;
    std::int64_t picked_count = 0;
    std::int64_t print_count = 0;
    std::int64_t rev = 0;
    std::int64_t latest_seq = 0;
    friend bool operator==(const AlbumActivity&, const AlbumActivity&) = default;
};

// An album as the service holds it; only ever read.
struct Album {
    std::string id;
    std::string slug;
    std::string url;
    std::string title;
    std::string status;
    bool has_access_code = false;
    std::int64_t access_version = 0;
    SelectionRule selection_rule;
    Package package;
    Permissions permissions;
    std::string theme;
    bool watermarked = false;
    bool show_file_names = false;
    std::optional<std::int64_t> expires_at;
    std::optional<std::string> cover_photo_id;
    std::optional<std::string> event_date;
    // None when the answer holds no limit: unknown, never 0, which lets the client mark no photo
    // for print.
    std::optional<std::int64_t> print_limit;
    std::string kind = wedding();
    std::optional<std::string> welcome;
    std::int64_t created_at = 0;
    std::int64_t updated_at = 0;
    std::optional<std::int64_t> published_at;
    AlbumCounts counts;
    AlbumActivity activity;
    friend bool operator==(const Album&, const Album&) = default;
};

// A change to an album: each member is sent only when set; the three-state ones (outer none: left,
// inner none: cleared) can also be sent as null.
struct AlbumPatch {
    template <class T>
    using Change = std::optional<std::optional<T>>;

    std::optional<std::string> title;
    Change<std::string> access_code;
    std::optional<SelectionRule> selection_rule;
    std::optional<Package> package;
    std::optional<Permissions> permissions;
    std::optional<std::string> theme;
    std::optional<bool> watermarked;
    std::optional<bool> show_file_names;
    Change<std::int64_t> expires_at;
    std::optional<std::string> status;
    Change<std::string> cover_photo_id;
    Change<std::string> event_date;
    std::optional<std::int64_t> print_limit;
    std::optional<std::string> kind;
    Change<std::string> welcome;
    friend bool operator==(const AlbumPatch&, const AlbumPatch&) = default;
};

// Brand and catalogue -------------------------------------------------------------------------

struct WelcomeDefaults {
    std::optional<std::string> wedding;
    std::optional<std::string> fashion;
    std::optional<std::string> other;
    friend bool operator==(const WelcomeDefaults&, const WelcomeDefaults&) = default;
};

struct Brand {
    std::optional<std::string> accent;
    std::optional<std::string> zalo;
    std::optional<std::string> hotline;
    std::optional<std::string> logo_url;
    std::optional<WelcomeDefaults> welcome_defaults;
    friend bool operator==(const Brand&, const Brand&) = default;
};

// The brand body: left (outer none), cleared (inner none) or set, per field.
struct BrandPatch {
    template <class T>
    using Change = std::optional<std::optional<T>>;

    Change<std::string> accent;
    Change<std::string> zalo;
    Change<std::string> hotline;
    Change<WelcomeDefaults> welcome_defaults;
    friend bool operator==(const BrandPatch&, const BrandPatch&) = default;
};

// The studio's catalogue; as a command argument it must be an object.
struct PackageCatalog {
    std::vector<PackageTier> tiers;
    std::int64_t extra_price = 0;
    friend bool operator==(const PackageCatalog&, const PackageCatalog&) = default;
};

// The catalogue as the service replies it, where an array of its values in declaration order is
// accepted too. Same fields and texts as PackageCatalog.
struct PackageCatalogReply : PackageCatalog {};

// The packages body's checks, in order: the tiers, then the extra price. The text of the first
// failure, or none.
std::optional<std::string> check_packages(const PackageCatalog& catalog);

// The content type of a logo about to be uploaded ("image/png", "image/jpeg", "image/webp"), or the
// text of the check it fails. This is the one place that tells the three formats apart.
Result<std::string_view, std::string> logo_content_type(std::span<const std::uint8_t> bytes);

// Devices and studios -------------------------------------------------------------------------

struct StudioRef {
    std::string id;
    std::string name;
    friend bool operator==(const StudioRef&, const StudioRef&) = default;
};

struct DeviceRef {
    std::string id;
    std::string name;
    std::int64_t created_at = 0;
    std::optional<std::int64_t> last_seen_at;
    friend bool operator==(const DeviceRef&, const DeviceRef&) = default;
};

// The pairing reply. The token is a secret with no writer, so this record is read only.
struct DevicePairing {
    StudioRef studio;
    DeviceRef device;
    SecretString token;
};

struct StudioMe {
    StudioRef studio;
    DeviceRef device;
    friend bool operator==(const StudioMe&, const StudioMe&) = default;
};

// The pairing request body; built by pairing_body.
struct PairingBody {
    std::string name;
    std::string invite_code;
    friend bool operator==(const PairingBody&, const PairingBody&) = default;
};

// The device name and the invite code trimmed of white space; a blank name becomes "Zelvik".
PairingBody pairing_body(std::string_view device_name, std::string_view invite_code);

} // namespace kesta::cloud

namespace kesta::json {

template <>
struct Record<cloud::SelectionRule> {
    using R = cloud::SelectionRule;
    static constexpr std::string_view name = "SelectionRule";
    static constexpr auto fields =
        StaticList{req("kind", &R::kind), opt("min", &R::min), opt("max", &R::max)};
};

template <>
struct Record<cloud::PackageTier> {
    using R = cloud::PackageTier;
    static constexpr std::string_view name = "PackageTier";
    static constexpr auto fields =
        StaticList{req("id", &R::id), req("name", &R::name), req("price", &R::price),
                   req("includedCount", &R::included_count)};
};

template <>
struct Record<cloud::Package> {
    using R = cloud::Package;
    static constexpr std::string_view name = "Package";
    static constexpr auto fields =
        StaticList{opt("includedCount", &R::included_count), req("extraPrice", &R::extra_price),
                   req("currency", &R::currency), dflt("tiers", &R::tiers).omit_empty(),
                   opt("tierId", &R::tier_id).omit_none()};
};

template <>
struct Record<cloud::TagOption> {
    using R = cloud::TagOption;
    static constexpr std::string_view name = "TagOption";
    static constexpr auto fields =
        StaticList{req("id", &R::id), req("name", &R::name), opt("color", &R::color)};
};

template <>
struct Record<cloud::Permissions> {
    using R = cloud::Permissions;
    static constexpr std::string_view name = "Permissions";
    static constexpr auto fields = StaticList{req("rating", &R::rating),
                                              req("tags", &R::tags),
                                              req("regions", &R::regions),
                                              req("photoNotes", &R::photo_notes),
                                              req("generalNote", &R::general_note),
                                              req("download", &R::download)};
};

template <>
struct Record<cloud::AlbumCounts> {
    using R = cloud::AlbumCounts;
    static constexpr std::string_view name = "AlbumCounts";
    static constexpr auto fields =
        StaticList{dflt("photos", &R::photos), dflt("ready", &R::ready), dflt("zoomReady", &R::zoom_ready)};
};

template <>
struct Record<cloud::AlbumActivity> {
    using R = cloud::AlbumActivity;
    static constexpr std::string_view name = "AlbumActivity";
    static constexpr auto fields = StaticList{dflt("clients", &R::clients),
                                              opt("lastActivityAt", &R::last_activity_at),
                                              dflt("pickedCount", &R::picked_count),
                                              dflt("printCount", &R::print_count),
                                              dflt("rev", &R::rev),
                                              dflt("latestSeq", &R::latest_seq)};
};

template <>
struct Record<cloud::Album> {
    using R = cloud::Album;
    static constexpr std::string_view name = "Album";
    static constexpr auto fields = StaticList{
        req("id", &R::id),
        req("slug", &R::slug),
        req("url", &R::url),
        req("title", &R::title),
        req("status", &R::status),
        req("hasAccessCode", &R::has_access_code),
        dflt("accessVersion", &R::access_version),
        req("selectionRule", &R::selection_rule),
        req("package", &R::package),
        req("permissions", &R::permissions),
        req("theme", &R::theme),
        req("watermarked", &R::watermarked),
        req("showFileNames", &R::show_file_names),
        opt("expiresAt", &R::expires_at),
        opt("coverPhotoId", &R::cover_photo_id),
        opt("eventDate", &R::event_date),
        opt("printLimit", &R::print_limit).no_null().omit_none(),
        dflt("kind", &R::kind), // wedding()
        opt("welcome", &R::welcome),
        req("createdAt", &R::created_at),
        req("updatedAt", &R::updated_at),
        opt("publishedAt", &R::published_at),
        dflt("counts", &R::counts),
        dflt("activity", &R::activity),
    };
};

template <>
struct Record<cloud::AlbumPatch> {
    using R = cloud::AlbumPatch;
    static constexpr std::string_view name = "AlbumPatch";
    static constexpr auto fields = StaticList{
        opt("title", &R::title).omit_none(),
        tri("accessCode", &R::access_code),
        opt("selectionRule", &R::selection_rule).omit_none(),
        opt("package", &R::package).omit_none(),
        opt("permissions", &R::permissions).omit_none(),
        opt("theme", &R::theme).omit_none(),
        opt("watermarked", &R::watermarked).omit_none(),
        opt("showFileNames", &R::show_file_names).omit_none(),
        tri("expiresAt", &R::expires_at),
        opt("status", &R::status).omit_none(),
        tri("coverPhotoId", &R::cover_photo_id),
        tri("eventDate", &R::event_date),
        opt("printLimit", &R::print_limit).omit_none(),
        opt("kind", &R::kind).omit_none(),
        tri("welcome", &R::welcome),
    };
};

template <>
struct Record<cloud::WelcomeDefaults> {
    using R = cloud::WelcomeDefaults;
    static constexpr std::string_view name = "WelcomeDefaults";
    static constexpr auto fields =
        StaticList{opt("wedding", &R::wedding), opt("fashion", &R::fashion), opt("other", &R::other)};
};

template <>
struct Record<cloud::Brand> {
    using R = cloud::Brand;
    static constexpr std::string_view name = "Brand";
    static constexpr auto fields =
        StaticList{opt("accent", &R::accent), opt("zalo", &R::zalo), opt("hotline", &R::hotline),
                   opt("logoUrl", &R::logo_url), opt("welcomeDefaults", &R::welcome_defaults).omit_none()};
    static constexpr bool seq_form = true;
};

template <>
struct Record<cloud::BrandPatch> {
    using R = cloud::BrandPatch;
    static constexpr std::string_view name = "BrandPatch";
    static constexpr auto fields =
        StaticList{tri("accent", &R::accent), tri("zalo", &R::zalo), tri("hotline", &R::hotline),
                   tri("welcomeDefaults", &R::welcome_defaults)};
};

template <>
struct Record<cloud::PackageCatalog> {
    using R = cloud::PackageCatalog;
    static constexpr std::string_view name = "PackageCatalog";
    static constexpr auto fields = StaticList{dflt("tiers", &R::tiers), dflt("extraPrice", &R::extra_price)};
};

template <>
struct Record<cloud::PackageCatalogReply> {
    static constexpr std::string_view name = Record<cloud::PackageCatalog>::name;
    static constexpr auto fields = Record<cloud::PackageCatalog>::fields;
    static constexpr bool seq_form = true;
};

template <>
struct Record<cloud::StudioRef> {
    using R = cloud::StudioRef;
    static constexpr std::string_view name = "StudioRef";
    static constexpr auto fields = StaticList{req("id", &R::id), req("name", &R::name)};
};

template <>
struct Record<cloud::DeviceRef> {
    using R = cloud::DeviceRef;
    static constexpr std::string_view name = "DeviceRef";
    static constexpr auto fields =
        StaticList{req("id", &R::id), req("name", &R::name), dflt("createdAt", &R::created_at),
                   opt("lastSeenAt", &R::last_seen_at)};
};

template <>
struct Record<cloud::DevicePairing> {
    using R = cloud::DevicePairing;
    static constexpr std::string_view name = "DevicePairing";
    static constexpr auto fields =
        StaticList{req("studio", &R::studio), req("device", &R::device), req("token", &R::token)};
};

template <>
struct Record<cloud::StudioMe> {
    using R = cloud::StudioMe;
    static constexpr std::string_view name = "StudioMe";
    static constexpr auto fields = StaticList{req("studio", &R::studio), req("device", &R::device)};
};

template <>
struct Record<cloud::PairingBody> {
    using R = cloud::PairingBody;
    static constexpr std::string_view name = "PairingBody";
    // Declared in byte order: the body is written straight into a buffer that is wiped after the
    // request, with no sorted copy of the invite code in between.
    static constexpr auto fields = StaticList{req("inviteCode", &R::invite_code), req("name", &R::name)};
};

} // namespace kesta::json
