// zelvik-kesta-mcp: the Model Context Protocol server an AI client starts, over standard input and
// output.
#include "catalogue.hpp"
#include "cli.hpp"
#include "server.hpp"

#include "kesta/mcp/tools.hpp"

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <system_error>
#include <unistd.h>
#include <vector>

namespace {

using namespace kesta::mcp;

void say(std::string_view line) {
    std::string text(line);
    text += '\n';
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0)
            return;
        done += static_cast<std::size_t>(n);
    }
}

int run(KestaOptions options, int protocol_fd) {
    const bool allow_edits = options.allow_edits;
    auto kesta = std::make_shared<const Kesta>(std::move(options));
    auto catalogue = build_tool_catalogue();
    if (!catalogue) {
        say("zelvik-kesta-mcp: " + catalogue.error());
        return 1;
    }
    if (!allow_edits)
        for (auto name : EDIT_TOOLS)
            catalogue->remove(name);
    kesta::Result<void, std::string> served;
    try {
        served =
            serve(STDIN_FILENO, protocol_fd, ServeSetup{kesta, std::move(*catalogue), built_tool_bodies()});
    } catch (const std::system_error& e) {
        // Only starting the service's threads throws.
        say(std::string("runtime: ") + e.what());
        return 1;
    }
    if (!served) {
        say("zelvik-kesta-mcp: " + served.error());
        return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    auto parsed = parse_command_line(args);
    if (auto* stop = std::get_if<CliStop>(&parsed)) {
        say(stop->line);
        return stop->status;
    }
    // The protocol keeps its own copy of standard output, and descriptor 1 goes to standard error:
    // a library that prints can never break a message.
    const int protocol_fd = ::fcntl(STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (protocol_fd < 0 || ::dup2(STDERR_FILENO, STDOUT_FILENO) < 0) {
        say(std::string("zelvik-kesta-mcp: standard output: ") + std::strerror(errno));
        return 1;
    }
    // A client that closed its end makes writes fail, not the process die.
    std::signal(SIGPIPE, SIG_IGN);
    return run(std::move(std::get<KestaOptions>(parsed)), protocol_fd);
}
