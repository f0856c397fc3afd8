#pragma once
// The command line the page's stopped-program notice shows: how to start this program again the
// way the user started it. `make run` from the checkout (scripts/run-app tells the program so
// through kStartedByMake, naming the checkout), otherwise the program's own file with the
// arguments it was given, every word quoted for a POSIX shell where it needs it.
#include <span>
#include <string>
#include <string_view>

namespace kesta::app {

inline constexpr const char* kStartedByMake = "KESTA_MAKE_RUN";

// `args` are the arguments after the program's name; `make_checkout` the variable's value (null
// when unset). A checkout that is not an absolute folder holding a Makefile is not believed.
std::string start_command(std::string_view exe, std::span<const char* const> args, const char* make_checkout);

// The same for this process: its file from /proc/self/exe (argv[0] when that cannot be read).
std::string start_command_of(int argc, char** argv);

// A word as a POSIX shell reads it back: unchanged when it holds only characters no shell treats
// specially, else in single quotes.
std::string shell_word(std::string_view word);

} // namespace kesta::app
