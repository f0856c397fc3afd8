/*
 * Answers small questions about paths, names and web addresses, moves files to the trash and picks
 * the media folder. The checks work on their arguments alone, except that name_taken asks the file
 * system, after single_component has ruled out names that would leave the folder. The media_dir
 * without arguments feeds the platform's folders to the one that takes them, which keeps the
 * choice testable with other folders.
 */
#include "desktop/shell_helpers.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/path_text.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/text.hpp"
#include "kesta/core/volume.hpp"
#include "kesta/platform/desktop.hpp"

#include <cerrno>
#include <sys/stat.h>

namespace kesta::app {
namespace fs = std::filesystem;

bool under_any_root(std::string_view path, std::span<const std::string> roots) {
    const std::string key = core::path_key(core::lossy_utf8(path));
    for (const auto& root : roots) {
        const std::string root_key = core::path_key(core::lossy_utf8(root));
        // A root key ending in either separator holds every key it leads.
        if (!root_key.empty() &&
            path_within(key, root_key, {.compare = Within::Compare::text, .folder_ends = "/\\"}))
            return true;
    }
    return false;
}

// A zero byte is refused because a C path ends there: "a\0b" would be looked up as "a".
bool single_component(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::string stem_of(const fs::path& path) {
    return core::lossy_utf8(path.filename().stem().native());
}

std::optional<std::string> name_taken(const fs::path& folder, const std::string& file_name) {
    if (!single_component(file_name))
        return std::nullopt;
    struct stat st {};
    // lstat looks at the link itself, so a dangling link still counts as taken.
    if (::lstat((folder / file_name).c_str(), &st) == 0)
        return file_name;
    return std::nullopt;
}

bool valid_web_url(std::string_view text) {
    // The limit counts bytes, not characters; exactly 4096 still passes.
    if (text.empty() || text.size() > 4096)
        return false;
    auto has_prefix = [&](std::string_view p) { return ascii_istarts_with(text, p); };
    if (!has_prefix("https://") && !has_prefix("http://"))
        return false;
    std::size_t pos = 0;
    // Goes by code points, since 0x85 and 0xA0 are also continuation bytes of ordinary letters:
    // "à" is C3 A0 and must pass.
    while (auto cp = utf8::next(text, pos)) {
        const char32_t c = *cp;
        const bool control = c < 0x20 || (c >= 0x7F && c <= 0x9F);
        const bool space = c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
                           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
                           c == 0x205F || c == 0x3000;
        if (control || space)
            return false;
    }
    return true;
}

Result<void, core::IoError> trash_one(const fs::path& path) {
    auto r = platform::trash(path);
    if (!r) {
        // The platform reports a failure as text without an error number, so EIO fills the code
        // and the text travels in detail.
        core::IoError err = core::IoError::os(EIO);
        err.detail = std::move(r.error());
        return fail(std::move(err));
    }
    return {};
}

Result<fs::path, std::string> media_dir(const std::optional<fs::path>& pictures,
                                        const std::optional<fs::path>& home) {
    fs::path base;
    if (pictures && !pictures->empty())
        base = *pictures;
    else if (home && !home->empty())
        base = *home;
    else
        return fail(std::string("no Pictures or home folder"));
    if (auto canon = core::canonical_path(base))
        base = std::move(*canon);
    // With an error code the check answers false instead of throwing, so a folder that is missing
    // or cannot be examined leads to the "Zelvik" path.
    std::error_code ec;
    if (fs::is_directory(base / "Zelvik Kesta", ec))
        return base / "Zelvik Kesta";
    return base / "Zelvik";
}

Result<fs::path, std::string> media_dir() {
    return media_dir(platform::pictures_dir(), platform::home_dir());
}

} // namespace kesta::app
