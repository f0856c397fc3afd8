#pragma once
// Dorsk's events, as the feature declares them (DorskFeature::declare) and sends them: the album
// job's progress and its end, an album the application took up again by itself, the progress of a
// final send, and that the albums or the account changed.
#include "dorsk/final_send.hpp"
#include "dorsk/job.hpp"
#include "dorsk/resume.hpp"
#include "road/events.hpp"

#include "kesta/cloud/dorsk_command_records.hpp"

namespace kesta::app {
class CommandRouter;
}

namespace kesta::app::dorsk {

struct DorskEvents {
    Event<JobProgress> progress;
    // To the main window only: it carries the album's access code.
    Event<cloud::JobDone> done;
    Event<ResumedAlbum> resumed;
    Event<FinalProgress> final_progress;
    Event<void> albums_changed;
    Event<void> account_changed;

    void declare(CommandRouter& router);
};

} // namespace kesta::app::dorsk
