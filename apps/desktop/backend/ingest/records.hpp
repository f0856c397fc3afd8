#pragma once
// The records the ingest commands and events carry: the start request, a mounted card, the
// summary of a finished run and the flat payload of "ingest-error". The engine's records they
// hold (IngestErr, CardStatus, SegmentDef, XmpFields, the run's summary) are described beside
// their types in kesta-ingest.
#include "kesta/base/json.hpp"
#include "kesta/ingest/engine.hpp"
#include "kesta/ingest/error.hpp"
#include "kesta/ingest/segments.hpp"
#include "kesta/ingest/verify.hpp"
#include "kesta/platform/card_volumes.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kesta::app::ingest {

// The argument "req" of ingest_start; read only. The page sends every key, but a missing switch
// reads as off and a missing offset as 0, not as the settings' defaults.
struct StartRequest {
    std::string root;
    std::string show;
    std::string client;
    std::vector<std::string> dests;
    std::string folder_template;
    std::string file_template;
    std::optional<::kesta::ingest::engine::XmpFields> xmp; // none: no sidecars
    bool verify = false;
    bool eject = false;
    bool backup_later = false;
    std::int64_t clock_offset_s = 0;
    std::vector<::kesta::ingest::segments::SegmentDef> segments;
    bool priority = false;
    std::uint8_t lock_stars = 0;
    bool bursts = false;
};

// A mounted card: the payload of "ingest-card" and "ingest-card-removed".
struct CardEntry {
    std::string root;
    std::string label;
    friend bool operator==(const CardEntry&, const CardEntry&) = default;
};

// The summary of one finished run ("ingest-done", the "lastDone" of ingest_state): the engine's
// summary, then what the application adds.
struct DoneEvent {
    ::kesta::ingest::engine::RunSummary run;
    std::string root;
    std::string label;
    std::string show;
    std::optional<bool> ejected;                   // none: no eject was tried
    std::optional<std::string> eject_error;        // why the eject failed, the system's text
    std::optional<platform::EjectKind> eject_kind; // and its kind (EjectOutcome)
    std::uint64_t starred = 0;
    std::uint64_t bursts = 0;
    std::uint64_t burst_photos = 0;
    std::uint64_t media = 0;
    // The copies were read back and compared (the run's verify); off, a safe card is safe as the
    // card store counts it, and the panel says its copies were not read back.
    bool read_back = false;
};

// "ingest-bursts": the burst groups of a run whose result was already announced. The thumbnails
// that measure the photos may still be made after "ingest-done"; once the last one is, its groups.
struct BurstsEvent {
    std::string root;
    std::uint64_t bursts = 0;
    std::uint64_t burst_photos = 0;
};

// "ingest-error": the card's root, then the error's own keys in one flat object.
struct ErrorEvent {
    std::string root;
    ::kesta::ingest::error::IngestErr error;
};

} // namespace kesta::app::ingest

// The answer of ingest_check_copies, the engine's record as the page reads it.
template <>
struct kesta::json::Record<kesta::ingest::engine::CopyCheck> {
    using C = kesta::ingest::engine::CopyCheck;
    static constexpr std::string_view name = "CopyCheck";
    static constexpr auto fields =
        StaticList{req("checked", &C::checked), req("errors", &C::errors), req("status", &C::status)};
};

template <>
struct kesta::json::Record<kesta::app::ingest::StartRequest> {
    using R = kesta::app::ingest::StartRequest;
    static constexpr std::string_view name = "StartRequest";
    static constexpr auto fields = StaticList{
        req("root", &R::root),
        req("show", &R::show),
        dflt("client", &R::client),
        req("dests", &R::dests),
        req("folderTemplate", &R::folder_template),
        req("fileTemplate", &R::file_template),
        opt("xmp", &R::xmp),
        dflt("verify", &R::verify),
        dflt("eject", &R::eject),
        dflt("backupLater", &R::backup_later),
        dflt("clockOffsetS", &R::clock_offset_s),
        dflt("segments", &R::segments),
        dflt("priority", &R::priority),
        dflt("lockStars", &R::lock_stars),
        dflt("bursts", &R::bursts),
    };
};

template <>
struct kesta::json::Record<kesta::app::ingest::CardEntry> {
    using C = kesta::app::ingest::CardEntry;
    static constexpr std::string_view name = "CardEntry";
    static constexpr auto fields = StaticList{req("root", &C::root), req("label", &C::label)};
};

// Why an eject failed, as the page words it.
template <>
struct kesta::json::Enum<kesta::platform::EjectKind> {
    using K = kesta::platform::EjectKind;
    static constexpr std::string_view name = "EjectKind";
    static constexpr auto variants = names<K>(
        {{K::NoService, "noService"}, {K::Busy, "busy"}, {K::Denied, "denied"}, {K::Failed, "failed"}});
};

template <>
struct kesta::json::Record<kesta::app::ingest::DoneEvent> {
    using D = kesta::app::ingest::DoneEvent;
    static constexpr std::string_view name = "DoneEvent";
    static constexpr auto fields = StaticList{
        flat(&D::run),
        req("root", &D::root),
        req("label", &D::label),
        req("show", &D::show),
        opt("ejected", &D::ejected),
        opt("ejectError", &D::eject_error),
        opt("ejectKind", &D::eject_kind),
        req("starred", &D::starred),
        req("bursts", &D::bursts),
        req("burstPhotos", &D::burst_photos),
        req("media", &D::media),
        req("readBack", &D::read_back),
    };
};

template <>
struct kesta::json::Record<kesta::app::ingest::BurstsEvent> {
    using B = kesta::app::ingest::BurstsEvent;
    static constexpr std::string_view name = "BurstsEvent";
    static constexpr auto fields =
        StaticList{req("root", &B::root), req("bursts", &B::bursts), req("burstPhotos", &B::burst_photos)};
};

template <>
struct kesta::json::Record<kesta::app::ingest::ErrorEvent> {
    using E = kesta::app::ingest::ErrorEvent;
    static constexpr std::string_view name = "ErrorEvent";
    static constexpr auto fields = StaticList{req("root", &E::root), flat(&E::error)};
};
