/*
 * Turns the command line and the environment into one choice of front end and ends the process
 * with its exit code. The arguments are parsed first, so a bad port in serve mode stops the
 * program before any front end starts. Serve mode is tested before the display, so it wins on a
 * desktop too.
 */
#include "app_main.hpp"

#include "gtk/shell.hpp"
#include "kesta/base/diag.hpp"
#include "log/file_log.hpp"
#include "serve/serve.hpp"
#include "start/run.hpp"
#include "web-host/transport_start.hpp"

#include <charconv>
#include <cstdlib>
#include <optional>
#include <string_view>

namespace kesta::app {

namespace {

Result<std::uint16_t, std::string> parse_port(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Requiring `end` at the last character refuses trailing text: "80x" stops at the x. "70000"
    // fits `unsigned` and fails only the range test, before the cast could wrap it to 4464.
    if (text.empty() || ec != std::errc() || end != text.data() + text.size() || value > 65535)
        return fail(std::string("--port needs a number from 0 to 65535, not \"") + std::string(text) + "\"");
    return static_cast<std::uint16_t>(value);
}

} // namespace

Result<ServeArgs, std::string> parse_serve_args(int argc, char** argv) {
    ServeArgs out;
    std::optional<std::string_view> port;
    for (int i = 1; i < argc && argv; ++i) {
        std::string_view a = argv[i] ? argv[i] : "";
        if (a == "--serve") {
            out.serve = true;
        } else if (a == "--port") {
            if (i + 1 >= argc || !argv[i + 1])
                return fail(std::string("--port needs a number from 0 to 65535"));
            // Steps past the value so that the loop doesn't read it as an option.
            port = argv[++i];
        } else if (a.starts_with("--port=")) {
            port = a.substr(7);
        }
    }
    // Checked after the loop, so option order is free and the last port wins: `--port 80 --port=90
    // --serve` gives 90.
    if (out.serve && port) {
        auto p = parse_port(*port);
        if (!p)
            return fail(p.error());
        out.port = *p;
    }
    return out;
}

bool display_available() {
    // A variable set to an empty string counts as unset.
    for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY"})
        if (const char* v = std::getenv(var); v && *v)
            return true;
    return false;
}

void run(int argc, char** argv) {
    end_on_terminate();
    auto args = parse_serve_args(argc, argv);
    if (!args) {
        diag("serve", "{}", args.error());
        std::exit(2);
    }
    if (args->serve)
        std::exit(run_serve(args->port, argc, argv));
    if (display_available())
        std::exit(gtk::run_gtk(argc, argv));
    Frontend fe = headless_frontend();
    // The seams must be filled before `fe` is moved into run_app.
    fe.seams.install_log = [] { (void)install_log(); };
    fe.seams.start_services = [](App& app, std::shared_ptr<LibCtx> ctx) {
        start_feature_services(app, std::move(ctx), recording_shortcut_service);
    };
    std::exit(run_app(std::move(fe)));
}

} // namespace kesta::app
