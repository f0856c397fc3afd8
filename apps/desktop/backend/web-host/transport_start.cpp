#include "web-host/transport_start.hpp"

#include "background/library_start.hpp"
#include "background/services.hpp"

namespace kesta::app {

void start_library_services(App& app, std::shared_ptr<LibCtx> ctx) {
    close_folder_locks(app, ctx);
    start_background_services(app, std::move(ctx));
}

} // namespace kesta::app
