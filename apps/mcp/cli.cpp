/*
 * Scans the arguments from left to right and returns either a filled KestaOptions or a CliStop for
 * the first one it can't accept. Options that take a value are handled first; the boolean switches
 * are then looked up in one table that points at the option fields they set. The default folder is
 * asked for only when the whole list has been read without a --data-dir.
 */
#include "cli.hpp"

#include "kesta/base/utf8.hpp"

#include <fmt/format.h>

namespace kesta::mcp {

namespace {

// Pairs a switch with the KestaOptions field it sets, so the parsing loop needs no branch per
// switch.
struct Flag {
    std::string_view name;
    bool KestaOptions::* member;
};

constexpr Flag kFlags[] = {
    {"--allow-images", &KestaOptions::allow_images},
    {"--allow-edits", &KestaOptions::allow_edits},
    {"--allow-client-comments", &KestaOptions::allow_client_comments},
};

// An empty value means false, so "--allow-edits=" turns editing off. The match is case-sensitive:
// "TRUE" gives nullopt, which the caller reports.
std::optional<bool> flag_value(std::string_view v) {
    if (v.empty() || v == "0" || v == "false")
        return false;
    if (v == "1" || v == "true")
        return true;
    return std::nullopt;
}

} // namespace

std::variant<KestaOptions, CliStop>
parse_command_line(std::span<const std::string_view> args,
                   const std::function<std::optional<std::filesystem::path>()>& default_dir) {
    KestaOptions options;
    std::optional<std::filesystem::path> data_dir;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view arg = args[i];
        const std::size_t eq = arg.find('=');
        // Without '=' eq is npos and substr keeps the whole argument. The split is at the first
        // '=': "--data-dir=/a=b" gives "--data-dir" and "/a=b".
        const std::string_view name = arg.substr(0, eq);
        const std::optional<std::string_view> inline_value =
            eq == std::string_view::npos ? std::nullopt : std::optional(arg.substr(eq + 1));
        if (!utf8::is_valid(arg))
            return CliStop{"unknown argument " + utf8::lossy(name)};
        if (name == "-h" || name == "--help")
            return CliStop{std::string(kUsage)};
        if (name == "--library" || name == "--data-dir") {
            // An inline value wins, even an empty one; else the next argument is taken, and ++i
            // keeps the loop from reading it again as an option.
            std::string_view value;
            if (inline_value)
                value = *inline_value;
            else if (i + 1 < args.size())
                value = args[++i];
            else
                return CliStop{fmt::format("{} needs a value", name)};
            if (name == "--data-dir") {
                data_dir = std::filesystem::path(std::string(value));
            } else if (utf8::trim(value).empty()) {
                // A blank name also clears an earlier --library, so the last one given decides.
                options.library.reset();
            } else {
                options.library = std::string(value);
            }
            continue;
        }
        const Flag* flag = nullptr;
        for (const Flag& f : kFlags)
            if (f.name == name)
                flag = &f;
        if (!flag)
            return CliStop{fmt::format("unknown argument {}", name)};
        if (!inline_value) {
            options.*(flag->member) = true;
            continue;
        }
        auto v = flag_value(*inline_value);
        if (!v)
            return CliStop{fmt::format("{}: expected true/false, got {}", name, *inline_value)};
        options.*(flag->member) = *v;
    }
    if (!data_dir) {
        data_dir = default_dir();
        if (!data_dir)
            return CliStop{"cannot find the Zelvik Ateln data folder"};
    }
    options.data_dir = std::move(*data_dir);
    return options;
}

} // namespace kesta::mcp
