#include "dorsk/feature.hpp"

#include "desktop/menu_language.hpp"
#include "dorsk/album_job.hpp"
#include "dorsk/dorsk.hpp"
#include "dorsk/refusals.hpp"

#include "road/router.hpp"

#include <utility>

namespace kesta::app::dorsk {

DorskFeature::DorskFeature(const FeatureContext& context, std::shared_ptr<Dorsk> state, DorskSeams seams)
    : library_(context.library), menu_language_(context.menu_language), state_(std::move(state)),
      album_job_start_(std::move(seams.album_job_start)), job_body_(std::move(seams.job_body)),
      switches_(context.switches), threads_(context.app_stop) {
    if (seams.make_client)
        state_->make_client = std::move(seams.make_client);
}

Result<void, std::string> DorskFeature::declare(CommandRouter& router) {
    // Some codes reach the page only in a job's report, never as a command's refusal.
    router.declare_codes(dorsk_codes::all);
    events_.declare(router);
    return register_dorsk_commands(router, *this);
}

void DorskFeature::start() {
    {
        std::lock_guard lock(body_mu_);
        // The body holds the Dorsk state by reference; the feature keeps it for its whole life.
        if (!job_body_)
            job_body_ = album_job_body(*state_);
    }
    // Albums left unfinished go on by themselves, whether a page is open or not: now, and in the
    // library a switch opens.
    std::lock_guard lock(switch_mu_);
    if (std::exchange(resuming_, true))
        return;
    resume_unfinished();
    on_switch_ = switches_.listen([this] { resume_unfinished(); });
}

std::vector<std::string> DorskFeature::stop(Deadline deadline) {
    {
        std::lock_guard lock(switch_mu_);
        on_switch_.reset();
    }
    return threads_.stop_and_join(deadline);
}

bool DorskFeature::english() const {
    return menu_language_ && menu_language_->english.load();
}

void DorskEvents::declare(CommandRouter& router) {
    progress = router.event<JobProgress>("dorsk://progress");
    done = router.event<cloud::JobDone>("dorsk://done", Target::Main);
    resumed = router.event<ResumedAlbum>("dorsk://resumed");
    final_progress = router.event<FinalProgress>("dorsk://final-progress");
    albums_changed = router.event<void>("dorsk-albums-changed");
    account_changed = router.event<void>("dorsk-account-changed");
}

JobBody DorskFeature::job_body() const {
    std::lock_guard lock(body_mu_);
    return job_body_;
}

} // namespace kesta::app::dorsk
