#include "web-host/transport_start.hpp"

#include "background/library_start.hpp"
#include "background/services.hpp"
#include "iptc/iptc_tags.hpp"

namespace kesta::app {

void start_feature_services(App& app, std::shared_ptr<LibCtx> ctx) {
    ServiceStarts starts;
    starts.iptc_loop = iptc_tags::run;
    start_background_services(app, std::move(ctx), starts);
}

void start_library_services(App& app, std::shared_ptr<LibCtx> ctx) {
    close_folder_locks(app, ctx);
    start_feature_services(app, std::move(ctx));
}

} // namespace kesta::app
