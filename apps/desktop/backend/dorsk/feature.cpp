#include "dorsk/feature.hpp"

#include "desktop/dorsk_stars.hpp"
#include "dorsk/album_job.hpp"
#include "dorsk/dorsk.hpp"
#include "dorsk/refusals.hpp"
#include "dorsk/stars.hpp"

#include "road/router.hpp"

#include "kesta/app/app.hpp"

#include <utility>

namespace kesta::app::dorsk {

DorskFeature::DorskFeature(App& host, std::shared_ptr<AppState> app_state, std::shared_ptr<Dorsk> state,
                           DorskSeams seams)
    : host_(host), app_state_(std::move(app_state)), state_(std::move(state)),
      album_job_start_(std::move(seams.album_job_start)), job_body_(std::move(seams.job_body)),
      threads_(host) {
    if (seams.make_client)
        state_->make_client = std::move(seams.make_client);
}

Result<void, std::string> DorskFeature::declare(CommandRouter& router) {
    // Some codes reach the page only in a job's report, never as a command's refusal.
    router.declare_codes(dorsk_codes::all);
    return register_dorsk_commands(router, *this);
}

void DorskFeature::start() {
    {
        std::lock_guard lock(body_mu_);
        // The body holds the Dorsk state by reference; the feature keeps it for its whole life.
        if (!job_body_)
            job_body_ = album_job_body(*state_);
    }
    // Rating edits find their Dorsk pictures through these; kept when already registered.
    host_.manage(std::make_shared<StarsSinks>(star_sinks(*this)));
}

std::vector<std::string> DorskFeature::stop(Deadline deadline) {
    return threads_.stop_and_join(deadline);
}

JobBody DorskFeature::job_body() const {
    std::lock_guard lock(body_mu_);
    return job_body_;
}

} // namespace kesta::app::dorsk
