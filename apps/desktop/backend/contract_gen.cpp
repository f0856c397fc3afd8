// Writes the page's typed command module: kesta_contract_gen <output file>. The build writes it into
// the build tree; `make contract` copies it into the web tree when it differs.
#include "kesta/app/app.hpp"
#include "road/router.hpp"
#include "runtime/blocking_pool.hpp"
#include "serve/page_windows.hpp"
#include "web-host/contract_module.hpp"
#include "web-host/families.hpp"

#include "kesta/base/atomic_file.hpp"

#include <chrono>
#include <cstdio>

int main(int argc, char** argv) {
    using namespace kesta::app;
    if (argc != 2) {
        std::fprintf(stderr, "usage: kesta_contract_gen <output file>\n");
        return 2;
    }
    BlockingPool pool({.max_threads = 1, .keep_alive = std::chrono::seconds(1), .thread_name = "contract"});
    // The features need an application to be built by; this one never runs a call.
    App app(nullptr, nullptr);
    CommandRouter router(RouterHooks{}, pool);
    if (auto r = register_command_families(router, app); !r) {
        std::fprintf(stderr, "kesta_contract_gen: %s\n", r.error().c_str());
        return 1;
    }
    // Serve mode's own event, which its transport declares on its router the same way.
    router.declare_event(page_window_event.decl());
    auto text = contract_module(router);
    if (!text) {
        std::fprintf(stderr, "kesta_contract_gen: %s\n", text.error().c_str());
        return 1;
    }
    const std::filesystem::path out = argv[1];
    if (auto w = kesta::write_file_atomic(out, *text); !w) {
        std::fprintf(stderr, "kesta_contract_gen: cannot write %s\n", out.c_str());
        return 1;
    }
    return 0;
}
