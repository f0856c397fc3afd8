#pragma once
// The Dorsk feature: the Dorsk state, the album job it runs and the threads of its jobs
// ("dorsk-upload", "dorsk-me"), in a group of its own that stop() stops and joins.
#include "dorsk/dorsk_albums.hpp"
#include "dorsk/events.hpp"
#include "dorsk/job.hpp"
#include "dorsk/resume.hpp"
#include "dorsk/state.hpp"
#include "library/state.hpp"
#include "road/feature.hpp"

#include "kesta/app/threads.hpp"
#include "kesta/base/result.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kesta::cloud {
class DorskClient;
}

namespace kesta::app {
class CommandRouter;
} // namespace kesta::app

namespace kesta::app::dorsk {

// What tests put in place of the feature's own parts; each empty member keeps the product's.
struct DorskSeams {
    // The album job's body; empty: the album job, installed by start().
    JobBody job_body;
    // How the album commands start a job; empty: spawn_job.
    dorsk_cmd::AlbumJobStart album_job_start;
    // How the shared client is built; empty: the keychain item and the product's configuration.
    std::function<std::shared_ptr<cloud::DorskClient>()> make_client;
};

class DorskFeature final : public Feature {
public:
    // The context's library may have no state (a run without a library); `state` is the
    // composition's, handed to nothing else. The App's stop also asks the feature's threads to
    // stop, at once.
    DorskFeature(const FeatureContext& context, std::shared_ptr<Dorsk> state, DorskSeams seams = {});

    Result<void, std::string> declare(CommandRouter& router) override;
    // Installs the album job unless a body was handed in, takes up the unfinished albums and does
    // so again after every library switch until stop(). Idempotent.
    void start() override;
    std::vector<std::string> stop(Deadline deadline) override;
    void abandon() override { threads_.abandon(); }

    const CurrentLibrary& library() const { return library_; }
    // The events, sent once declare() ran; nothing before.
    const DorskEvents& events() const { return events_; }
    // Whether the interface speaks English now (set_menu_lang).
    bool english() const;
    Dorsk& state() const { return *state_; }
    const std::shared_ptr<Dorsk>& shared_state() const { return state_; }
    std::shared_ptr<AppState> app_state() const { return library_.state(); }
    ThreadGroup& threads() { return threads_.group(); }
    const dorsk_cmd::AlbumJobStart& album_job_start() const { return album_job_start_; }
    // The body spawn_job runs; empty before start() when none was handed in.
    JobBody job_body() const;
    // Takes up the unfinished albums of the library open now, each with a job of its own, one
    // after another, oldest first ("dorsk://resumed" for each); a later call (after a library
    // switch) starts over with the library open then. Never waits.
    void resume_unfinished() { resumer_.ask(); }

private:
    CurrentLibrary library_;
    std::shared_ptr<MenuLanguage> menu_language_;
    std::shared_ptr<Dorsk> state_;
    DorskEvents events_;
    dorsk_cmd::AlbumJobStart album_job_start_;
    mutable std::mutex body_mu_;
    JobBody job_body_;
    LibrarySwitches switches_;
    std::mutex switch_mu_;
    bool resuming_ = false; // under switch_mu_
    // Before the threads: its thread is joined before it goes.
    Resumer resumer_{*this};
    FeatureThreads threads_;
    // Last: its listener, which asks the resumer, goes first.
    LibrarySwitches::Listening on_switch_; // under switch_mu_
};

} // namespace kesta::app::dorsk
