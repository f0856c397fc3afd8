/*
 * Ties the conversion job to the application: declare() creates the two events before it registers
 * the commands, and the reports of a running job then go out through those events.
 */
#include "convert/feature.hpp"

#include "convert/convert_commands.hpp"

#include "road/router.hpp"

#include <utility>

namespace kesta::app::convert {

ConvertFeature::ConvertFeature(const FeatureContext& context, std::shared_ptr<SidecarWriters> writers,
                               ConvertSeams seams)
    : library_(context.library), writers_(std::move(writers)), seams_(std::move(seams)),
      threads_(context.app_stop) {}

Result<void, std::string> ConvertFeature::declare(CommandRouter& router) {
    progress_ = router.event<ProgressEvent>("convert-progress");
    done_ = router.event<Summary>("convert-done");
    return register_convert_commands(router, *this);
}

void ConvertFeature::progress(const std::shared_ptr<LibCtx>& ctx, const ProgressEvent& p) const {
    // The library may have been switched while the job ran; a report for the earlier one is
    // dropped here.
    if (library_.is_current(ctx))
        progress_.emit(p);
}

void ConvertFeature::done(const std::shared_ptr<LibCtx>& ctx, const Summary& s) const {
    library_.changed_if_current(ctx);
    if (library_.is_current(ctx))
        done_.emit(s);
}

std::vector<std::string> ConvertFeature::stop(Deadline deadline) {
    return threads_.stop_and_join(deadline);
}

} // namespace kesta::app::convert
