// zelvik-cull-helper: the culling models in a process of their own, spoken to over standard input
// and output. Nothing is written to standard error and nothing is logged.
#include "helper_main.hpp"

#include "kesta/base/log.hpp"
#include "kesta/cull/measure_files.hpp"

#include <csignal>
#include <iostream>

// ONNX Runtime keeps a few objects of its process-wide state until exit (the library is never
// unloaded); a sanitized build must not report them on standard error.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libonnxruntime.so\n";
}
extern "C" const char* __lsan_default_options() {
    return "print_suppressions=0";
}

int main() {
    // A client that has gone makes writes fail, never ends the process.
    std::signal(SIGPIPE, SIG_IGN);
    kesta::log::set_sink([](kesta::log::Level, std::string_view, std::string_view) {});
    std::ios::sync_with_stdio(false);
    return kesta::cull_helper::main(std::cin, std::cout,
                                    {kesta::cull::helper::load_models, kesta::cull::measure::measure_files});
}
