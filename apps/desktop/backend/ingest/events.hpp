#pragma once
// The ingest feature's events, as the handles the feature declares on its router: the watcher's
// cards, a run's progress, failures, card phase, thumbnails, result and bursts, and the automatic
// import's news. Made by default (a part tested alone), each sends nothing.
#include "ingest/auto_import.hpp"
#include "ingest/records.hpp"
#include "ingest/relay.hpp"
#include "ingest/thumbs.hpp"
#include "road/events.hpp"

#include "kesta/core/auto_import.hpp"

namespace kesta::app {
class CommandRouter;
}

namespace kesta::app::ingest {

struct IngestEvents {
    Event<CardEntry> card;
    Event<CardEntry> card_removed;
    Event<ProgressEvent> progress;
    Event<ErrorEvent> error;
    Event<CardDoneEvent> card_done;
    Event<ThumbEvent> thumb;
    Event<DoneEvent> done;
    Event<BurstsEvent> bursts;
    Event<auto_import::Added> auto_import_added;
    Event<core::AutoImportSettings> auto_import_changed;

    // Declares every one of them on `router`.
    static IngestEvents declare(CommandRouter& router);
};

} // namespace kesta::app::ingest
