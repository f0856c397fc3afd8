#pragma once
// For the benchmark programs with a main of their own: `--benchmark_list_tests`, the flag CI passes
// to every benchmark program to show that it builds and starts, prints what the program measures
// and ends it before any fixture is made, as a Google Benchmark program does.
#include <cstdio>
#include <initializer_list>
#include <string_view>

namespace bench {

// True when the command line asks for the list; the list is printed then.
inline bool list_only(int argc, char** argv, std::initializer_list<std::string_view> names) {
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--benchmark_list_tests" || arg == "--benchmark_list_tests=true") {
            for (const auto name : names)
                std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
            return true;
        }
    }
    return false;
}

} // namespace bench
