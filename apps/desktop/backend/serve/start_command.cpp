/*
 * Builds a line that a POSIX shell can run to start the program again: `start_command_of` gathers
 * the executable, the arguments and the environment variable, `start_command` chooses between the
 * make form and the plain form, and `shell_word` quotes the parts.
 */
#include "serve/start_command.hpp"

#include "kesta/platform/paths.hpp"

#include <cstdlib>
#include <filesystem>
#include <system_error>
#include <vector>

namespace kesta::app {

namespace fs = std::filesystem;

std::string shell_word(std::string_view word) {
    auto plain = [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
               std::string_view("_-./:=@%+,").find(c) != std::string_view::npos;
    };
    // An empty word needs quotes as well, or the shell would lose that argument.
    bool quote = word.empty();
    for (char c : word)
        quote = quote || !plain(c);
    if (!quote)
        return std::string(word);
    std::string out = "'";
    for (char c : word) {
        // Nothing can be escaped inside single quotes, so the string is closed, an escaped quote
        // added and a new string opened: it's becomes 'it'\''s'.
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

std::string start_command(std::string_view exe, std::span<const char* const> args,
                          const char* make_checkout) {
    if (make_checkout && make_checkout[0] == '/') {
        std::error_code ec;
        // With `ec` a folder that can not be read does not throw; it counts as having no Makefile.
        if (fs::is_regular_file(fs::path(make_checkout) / "Makefile", ec))
            return "cd " + shell_word(make_checkout) + " && make run";
    }
    std::string out = shell_word(exe);
    for (const char* a : args)
        out += " " + shell_word(a ? a : "");
    return out;
}

std::string start_command_of(int argc, char** argv) {
    std::string exe;
    if (auto self = platform::executable_path())
        exe = self->string();
    else if (argc > 0 && argv && argv[0])
        exe = argv[0];
    else
        exe = "zelvik-kesta";
    std::vector<const char*> args;
    for (int i = 1; i < argc && argv; ++i)
        args.push_back(argv[i]);
    return start_command(exe, args, std::getenv(kStartedByMake));
}

} // namespace kesta::app
