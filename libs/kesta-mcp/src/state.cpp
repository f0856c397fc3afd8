/*
 * Decides which library a call works on and hands out an open handle to it. pick_library applies
 * the app password gate, then chooses among the registered libraries by name or by the current
 * mark; open_library adds the cache, which reuses a handle while the file on disk stays the same
 * one. The gate runs before the cache on each call, so a password set later also stops access to a
 * library that is already open.
 */
#include "kesta/mcp/state.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/base/json_value.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/path_parts.hpp"
#include "kesta/core/registry_file.hpp"
#include "kesta/platform/paths.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>

namespace kesta::mcp {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kAppLockFile = "app-lock.json";
constexpr std::string_view kLockedText =
    "Zelvik Ateln has an app password, so the assistant cannot read the library. The user can turn it "
    "off in Zelvik Ateln (Preferences > Password) to use the assistant.";

// Locked when a password hash is set, and also when the file cannot be told apart from one (a
// half-written file): the gate fails closed.
bool app_locked(const fs::path& data_dir) {
    auto text = read_file_text(data_dir / kAppLockFile);
    // Only a file that does not exist means no password; any other read error, such as denied
    // permission, counts as locked.
    if (!text)
        return text.error() != std::errc::no_such_file_or_directory;
    auto value = json::parse_value(*text);
    if (!value)
        return true;
    const json::Value* hash = value->find("hash");
    // Valid JSON without a hash, or with a null one, is not locked.
    return hash && !hash->is_null();
}

// Equal under the path rule exactly when the keys are equal.
std::string path_key(const fs::path& path) {
    const auto parts = core::split_path(path.native());
    // The parts "a" and "b" give "/a/b" for an absolute path and "a/b" for a relative one, so the
    // two never share a key.
    std::string key = parts.absolute ? "/" : "";
    for (std::size_t n = 0; n < parts.parts.size(); ++n) {
        if (n)
            key += '/';
        key += parts.parts[n];
    }
    return key;
}

} // namespace

std::optional<fs::path> default_data_dir() {
    // With neither variable the client gave us no home to look under; the password database's
    // home would be a guess about whose library is meant.
    auto absolute = [](const char* name) {
        // A relative value counts the same as an unset one.
        const char* v = std::getenv(name);
        return v && v[0] == '/';
    };
    // One absolute variable is enough. They only decide whether to go on; the folder itself comes
    // from the platform call.
    if (!absolute("XDG_DATA_HOME") && !absolute("HOME"))
        return std::nullopt;
    auto dir = platform::data_dir();
    if (!dir)
        return std::nullopt;
    return std::move(*dir);
}

// Keeps the registry's order. The current mark is set by the path rule rather than by comparing
// text, and without a current path no entry gets it.
std::vector<LibraryEntry> libraries(const fs::path& data_dir) {
    const core::registry::Registry reg = core::registry::load(data_dir);
    std::vector<LibraryEntry> out;
    out.reserve(reg.libraries.size());
    for (const auto& e : reg.libraries)
        out.push_back(LibraryEntry{e.name, e.path,
                                   reg.current && core::same_path(e.path.native(), reg.current->native())});
    return out;
}

// An empty opener is replaced by one that opens the database read-only, so open_ can be called
// without a check.
LibraryCache::LibraryCache(LibraryOpener open) : open_(std::move(open)) {
    if (!open_)
        open_ = [](const fs::path& path) { return core::Library::open_read_only(path); };
}

// The mutex is held across the stat, the lookup and the opening, so two callers cannot open the
// same library twice; a slow opening makes the others wait.
Result<SharedLibrary, ToolError> LibraryCache::get(const LibraryEntry& entry) {
    std::lock_guard lock(mutex_);
    struct stat st{};
    if (::stat(entry.path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(
            ToolError(ToolError::NotFound,
                      fmt::format("library \"{}\" has no database yet: open Zelvik Ateln once", entry.name)));
    const auto device = static_cast<std::uint64_t>(st.st_dev);
    const auto inode = static_cast<std::uint64_t>(st.st_ino);
    // The path alone is not enough: if the file at it is replaced, its inode changes, say from 10
    // to 11, and the old handle would go on reading the former file. A mismatch reopens and
    // overwrites the slot.
    std::string key = path_key(entry.path);
    if (auto it = slots_.find(key);
        it != slots_.end() && it->second.device == device && it->second.inode == inode)
        return it->second.library;
    auto opened = open_(entry.path);
    // A failure is not stored, so the next call tries again.
    if (!opened)
        return fail(ToolError(ToolError::Failed, "cannot open library: " + opened.error().text()));
    slots_.insert_or_assign(std::move(key), Slot{*opened, device, inode});
    return std::move(*opened);
}

// The password is checked first, so no library name is looked up or reported while the app is
// locked.
Result<LibraryEntry, ToolError> Kesta::pick_library() const {
    if (app_locked(data_dir))
        return fail(ToolError(ToolError::Refused, std::string(kLockedText)));
    std::vector<LibraryEntry> all = libraries(data_dir);
    // A given name matches without regard to ASCII case, so "wedding" finds "Wedding", and the
    // first match wins. Without a name the entry marked current is taken.
    auto chosen = library
                      ? std::find_if(all.begin(), all.end(),
                                     [&](const LibraryEntry& e) { return ascii_iequals(e.name, *library); })
                      : std::find_if(all.begin(), all.end(), [](const LibraryEntry& e) { return e.current; });
    if (chosen == all.end())
        return fail(ToolError(ToolError::NotFound,
                              fmt::format("no library named \"{}\" in Zelvik Ateln", library.value_or(""))));
    // With an error code the file check returns false on a filesystem error instead of throwing.
    std::error_code ec;
    if (!fs::is_regular_file(chosen->path, ec))
        return fail(ToolError(ToolError::NotFound, fmt::format("library \"{}\" has no database yet: open "
                                                               "Zelvik Ateln once",
                                                               chosen->name)));
    return std::move(*chosen);
}

Result<std::pair<LibraryEntry, SharedLibrary>, ToolError> Kesta::open_library() const {
    auto entry = pick_library();
    if (!entry)
        return fail(std::move(entry).error());
    auto lib = cache_.get(*entry);
    if (!lib)
        return fail(std::move(lib).error());
    return std::pair{std::move(*entry), std::move(*lib)};
}

} // namespace kesta::mcp
