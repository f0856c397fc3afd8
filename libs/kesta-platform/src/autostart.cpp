#include "kesta/platform/autostart.hpp"

#include "kesta/base/atomic_file.hpp"
#include "kesta/platform/paths.hpp"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <system_error>

namespace kesta::platform {
namespace fs = std::filesystem;

namespace {

bool needs_quotes(char c) {
    switch (c) {
    case ' ':
    case '\t':
    case '\n':
    case '"':
    case '\'':
    case '\\':
    case '>':
    case '<':
    case '~':
    case '|':
    case '&':
    case ';':
    case '$':
    case '*':
    case '?':
    case '#':
    case '(':
    case ')':
    case '`':
        return true;
    default:
        return false;
    }
}

// An Exec argument: quoted when it holds a reserved character, '%' doubled, and then escaped
// once more as a desktop entry string value.
std::string exec_argument(std::string_view arg) {
    bool quote = false;
    for (char c : arg)
        quote |= needs_quotes(c);
    std::string out;
    if (quote)
        out += '"';
    for (char c : arg) {
        if (c == '%') {
            out += "%%";
            continue;
        }
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\'))
            out += '\\';
        out += c;
    }
    if (quote)
        out += '"';
    std::string escaped;
    for (char c : out) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '\n')
            escaped += "\\n";
        else
            escaped += c;
    }
    return escaped;
}

} // namespace

Result<fs::path, std::string> autostart_file() {
    fs::path config;
    if (const char* v = std::getenv("XDG_CONFIG_HOME"); v && v[0] == '/') {
        config = v;
    } else if (const char* h = std::getenv("HOME"); h && h[0] == '/') {
        config = fs::path(h) / ".config";
    } else {
        return fail(std::string("no home folder"));
    }
    return config / "autostart" / (std::string(kAppId) + ".desktop");
}

std::string autostart_entry(const fs::path& program) {
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Zelvik Kesta\n"
                       "Exec=";
    text += exec_argument(program.native());
    text += "\nTerminal=false\n"
            "X-GNOME-Autostart-enabled=true\n";
    return text;
}

Result<bool, std::string> autostart_enabled() {
    auto file = autostart_file();
    if (!file)
        return fail(file.error());
    std::ifstream in(*file);
    if (!in) {
        std::error_code ec;
        if (!fs::exists(*file, ec) && !ec)
            return false;
        return fail(std::error_code(errno ? errno : EIO, std::system_category()).message());
    }
    std::string line;
    while (std::getline(in, line)) {
        if (line == "Hidden=true" || line == "X-GNOME-Autostart-enabled=false")
            return false;
    }
    return true;
}

Result<void, std::string> set_autostart(bool on, const fs::path& program) {
    auto file = autostart_file();
    if (!file)
        return fail(file.error());
    if (!on) {
        std::error_code ec;
        fs::remove(*file, ec);
        if (ec)
            return fail(ec.message());
        return {};
    }
    std::error_code ec;
    fs::create_directories(file->parent_path(), ec);
    if (ec)
        return fail(ec.message());
    if (auto w = write_file_atomic(*file, autostart_entry(program), 0644); !w)
        return fail(w.error().message());
    return {};
}

} // namespace kesta::platform
