#pragma once
// The progress relay: the engine's event callback for one run. It forwards progress and file
// failures to the interface, and records for the run thread what it needs after the copy: the
// files produced, the photos with in-camera stars, the thumbnails to make, and how the eject at
// card done went. Also try_eject, which the run thread uses for its final eject.
#include "ingest/state.hpp"

#include "kesta/base/channel.hpp"
#include "kesta/base/json.hpp"
#include "kesta/ingest/engine.hpp"
#include "kesta/platform/card_volumes.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kesta::app::ingest {

struct IngestEvents;

// One photo for the thumbnail pass: its copy in the first destination.
struct ThumbRequest {
    std::string rel;
    std::filesystem::path path;
    std::uint8_t stars = 0;
    std::int64_t time_ms = 0;
};

// none/none: no eject was tried (or it was refused for a folder that is no card).
struct EjectOutcome {
    std::optional<bool> ejected;
    std::optional<std::string> error;
    std::optional<platform::EjectKind> kind; // why it failed
    friend bool operator==(const EjectOutcome&, const EjectOutcome&) = default;
};

// Owned by the run thread for the engine's run; the relay reads it by reference. Each collection
// has its own lock, taken alone and only for one update.
struct RelayContext {
    const IngestEvents* events = nullptr; // null: nothing is sent
    std::string root;                     // the request's text, in every event
    std::string label;                    // the scan's
    std::filesystem::path card_root;
    bool eject = false;
    std::shared_ptr<std::atomic<bool>> cancel;
    platform::CardVolumes* volumes = nullptr;

    Locked<std::set<std::filesystem::path>> copied;                           // photos and videos
    Locked<std::map<std::uint8_t, std::vector<std::filesystem::path>>> stars; // by star count
    Locked<std::optional<Sender<ThumbRequest>>> thumbs;                       // none once closed
    Locked<EjectOutcome> eject_outcome;
};

// Handles one engine event; callable from several engine threads at once.
void relay(RelayContext& ctx, const ::kesta::ingest::engine::RunEvent& event);

// Ejects the card at `root`: (true, none) on success; (false, the text) when a card mount point
// could not be ejected; (none, none) when the root is no card mount point at all.
EjectOutcome try_eject(const std::filesystem::path& root, platform::CardVolumes& volumes);

// Which copy a run is making: the card's to every destination, or the backup copy after the card
// was done.
enum class RunPhase : std::uint8_t { Card, Backup };

// "ingest-progress".
struct ProgressEvent {
    std::string root;
    std::uint64_t bytes_done = 0;
    std::uint64_t bytes_total = 0;
    std::uint64_t files_done = 0;
    std::uint64_t files_total = 0;
    std::uint64_t skipped = 0;
    std::uint64_t errors = 0;
    double mbps = 0;
    std::optional<double> eta_s;
    std::optional<std::string> current;
    std::optional<::kesta::ingest::engine::Slowdown> slow;
    std::uint64_t verify_pending = 0;
    RunPhase phase = RunPhase::Card;
    std::uint64_t repaired = 0; // copies found wrong and written again so far
};

// "ingest-card-done".
struct CardDoneEvent {
    std::string root;
    std::string label;
    ::kesta::ingest::store::CardStatus status;
    std::uint64_t errors = 0;
    std::uint64_t backup_files = 0;
    std::optional<bool> ejected;
    std::optional<std::string> eject_error;
    std::optional<platform::EjectKind> eject_kind;
    bool card_removed = false; // the card was pulled during the card phase
};

ProgressEvent progress_event(std::string root, const ::kesta::ingest::engine::Progress& p);

} // namespace kesta::app::ingest

template <>
struct kesta::json::Record<kesta::ingest::engine::Usb2> {
    using U = kesta::ingest::engine::Usb2;
    static constexpr std::string_view name = "Usb2";
    // The one key with an underscore: the interface never reads it.
    static constexpr auto fields = StaticList{req("link_mbps", &U::link_mbps)};
};

template <>
struct kesta::json::Record<kesta::ingest::engine::Card> {
    using C = kesta::ingest::engine::Card;
    static constexpr std::string_view name = "Card";
    static constexpr auto fields = StaticList{req("mbps", &C::mbps)};
};

template <>
struct kesta::json::Record<kesta::ingest::engine::Dest> {
    using D = kesta::ingest::engine::Dest;
    static constexpr std::string_view name = "Dest";
    static constexpr auto fields = StaticList{req("index", &D::index), req("mbps", &D::mbps)};
};

template <>
struct kesta::json::Enum<kesta::ingest::engine::Slowdown> {
    static constexpr std::string_view name = "Slowdown";
    static constexpr auto tagging = Tagging::Internal;
    static constexpr std::string_view tag = "kind";
    static constexpr auto variants =
        StaticList{alt<kesta::ingest::engine::Usb2>("usb2"), alt<kesta::ingest::engine::Card>("card"),
                   alt<kesta::ingest::engine::Dest>("dest")};
};

template <>
struct kesta::json::Enum<kesta::app::ingest::RunPhase> {
    using R = kesta::app::ingest::RunPhase;
    static constexpr std::string_view name = "RunPhase";
    static constexpr auto variants = names<R>({{R::Card, "card"}, {R::Backup, "backup"}});
};

template <>
struct kesta::json::Record<kesta::app::ingest::ProgressEvent> {
    using P = kesta::app::ingest::ProgressEvent;
    static constexpr std::string_view name = "ProgressEvent";
    static constexpr auto fields = StaticList{
        req("root", &P::root),
        req("bytesDone", &P::bytes_done),
        req("bytesTotal", &P::bytes_total),
        req("filesDone", &P::files_done),
        req("filesTotal", &P::files_total),
        req("skipped", &P::skipped),
        req("errors", &P::errors),
        req("mbps", &P::mbps),
        opt("etaS", &P::eta_s),
        opt("current", &P::current),
        opt("slow", &P::slow),
        req("verifyPending", &P::verify_pending),
        req("phase", &P::phase),
        req("repaired", &P::repaired),
    };
};

template <>
struct kesta::json::Record<kesta::app::ingest::CardDoneEvent> {
    using C = kesta::app::ingest::CardDoneEvent;
    static constexpr std::string_view name = "CardDoneEvent";
    static constexpr auto fields = StaticList{
        req("root", &C::root),
        req("label", &C::label),
        req("status", &C::status),
        req("errors", &C::errors),
        req("backupFiles", &C::backup_files),
        opt("ejected", &C::ejected),
        opt("ejectError", &C::eject_error),
        opt("ejectKind", &C::eject_kind),
        req("cardRemoved", &C::card_removed),
    };
};
