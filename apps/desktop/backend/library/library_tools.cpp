/*
 * Lists library files, registers a picked one and empties the picture caches. Listing joins a
 * snapshot of the registry with a scan of the libraries folder. Registering holds the registry
 * lock from load to save: it looks for a match through links, then takes the file in place or
 * copies it, under a name unique_name finds free, and saves last. Paths are compared with
 * same_path, and paths shown to the interface go through lossy_utf8.
 */
#include "library/library_tools.hpp"

#include "kesta/base/ascii.hpp"
#include "kesta/base/try.hpp"
#include "kesta/base/utf8.hpp"
#include "kesta/core/library.hpp"
#include "kesta/core/library_copy.hpp"
#include "kesta/core/text.hpp"
#include "kesta/core/volume.hpp"
#include "library/path_parts.hpp"
#include "library/state.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <algorithm>
#include <limits>
#include <optional>

namespace kesta::app::library_tools {
namespace fs = std::filesystem;
using libraries::Entry;
using libraries::LibraryInfo;
using libraries::Registry;

namespace {

// The text before the last "." of the file name (the whole name when it has no extension).
std::string stem_of(const fs::path& path) {
    return core::lossy_utf8(path.stem().native());
}

// The canonical form when the path resolves, else the path as it is.
fs::path resolved_or_same(const fs::path& path) {
    auto r = core::canonical_path(path);
    return r ? std::move(*r) : path;
}

// The path is copied out of the context, so it stays usable after another library replaces the
// open one. None when no library is open, and is_open then answers false.
std::optional<fs::path> open_library_path(const AppState& state) {
    if (auto ctx = state.ctx())
        return ctx->path;
    return std::nullopt;
}

bool is_open(const std::optional<fs::path>& open, const fs::path& path) {
    return open && same_path(open->native(), path.native());
}

LibraryFile row(std::string name, const fs::path& path, bool current, bool registered) {
    const FileFacts facts = file_info(path);
    return LibraryFile{std::move(name),  core::lossy_utf8(path.native()), current, registered, facts.size,
                       facts.modified_ms};
}

LibraryInfo info(const fs::path& path, std::string name, bool current) {
    return LibraryInfo{libraries::lib_key(path), std::move(name), core::lossy_utf8(path.native()), current,
                       std::nullopt};
}

} // namespace

FileFacts file_info(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return {};
    FileFacts facts;
    facts.size = static_cast<std::uint64_t>(st.st_size);
    const std::int64_t sec = st.st_mtim.tv_sec;
    // Bounded before the multiplication: the quotient less one leaves room for the up to 999 ms
    // from the nanoseconds, so the sum cannot overflow. 12 s and 345,000,000 ns give 12,345 ms.
    if (sec >= 0 && sec <= std::numeric_limits<std::int64_t>::max() / 1000 - 1)
        facts.modified_ms = sec * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    return facts;
}

bool is_library_file(const fs::path& path) {
    const std::string name = path.filename().native();
    const auto dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || std::string_view(name).substr(dot + 1) != "sqlite")
        return false;
    const std::string_view text = utf8::is_valid(name) ? std::string_view(name) : std::string_view();
    return !text.starts_with('.') && !text.starts_with("backup-");
}

bool name_taken(const Registry& registry, const fs::path& folder, std::string_view name) {
    if (std::any_of(registry.libraries.begin(), registry.libraries.end(),
                    [&](const Entry& e) { return ascii_iequals(e.name, name); }))
        return true;
    struct stat st {};
    const fs::path file = folder / (std::string(name) + ".sqlite");
    return ::lstat(file.c_str(), &st) == 0;
}

Result<std::string, std::string> unique_name(const Registry& registry, std::string_view base,
                                             const fs::path& folder) {
    KESTA_TRY(name, libraries::clean_name(base));
    if (!name_taken(registry, folder, name))
        return name;
    // With "Trips" and "Trips 2" taken the result is "Trips 3"; the plain name counts as the
    // first.
    for (int n = 2; n <= 999; ++n) {
        std::string candidate = fmt::format("{} {}", name, n);
        if (!name_taken(registry, folder, candidate))
            return candidate;
    }
    return fail(std::string("no free library name"));
}

std::vector<LibraryFile> unregistered_files(const fs::path& dir, const Registry& registry) {
    std::vector<LibraryFile> rows;
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    // A read error part way ends the loop and keeps the rows found so far.
    for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
        const fs::path path = dir / it->path().filename();
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !is_library_file(path))
            continue;
        if (std::any_of(registry.libraries.begin(), registry.libraries.end(),
                        [&](const Entry& e) { return same_path(e.path.native(), path.native()); }))
            continue;
        rows.push_back(row(stem_of(path), path, false, false));
    }
    std::vector<std::pair<std::string, LibraryFile>> keyed;
    keyed.reserve(rows.size());
    for (auto& r : rows) {
        // The key is made once per row, before the row is moved from. Names with equal keys stay
        // in folder order.
        std::string key = utf8::to_lower_full(r.name);
        keyed.emplace_back(std::move(key), std::move(r));
    }
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    rows.clear();
    for (auto& [key, r] : keyed)
        rows.push_back(std::move(r));
    return rows;
}

std::vector<LibraryFile> library_files(AppState& state) {
    const auto open = open_library_path(state);
    // The lock is released before the files are examined. A registered file that is missing still
    // gets a row, with size and time 0.
    const Registry registry = state.registry().read();
    std::vector<LibraryFile> rows;
    for (const auto& e : registry.libraries)
        rows.push_back(row(e.name, e.path, is_open(open, e.path), true));
    auto loose = unregistered_files(libraries::libraries_dir(state.data_dir), registry);
    std::move(loose.begin(), loose.end(), std::back_inserter(rows));
    return rows;
}

Result<LibraryInfo, std::string> open_library_file(AppState& state, const std::string& path_text) {
    const fs::path path(path_text);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail(path_text + ": not found");

    const auto open = open_library_path(state);
    // The guard lives until return, so load, search, copy and save are one step to other holders
    // of this lock. Otherwise a library added in between would be lost when this registry is
    // written.
    auto file = state.registry().hold();
    Registry registry = file->load();

    const fs::path resolved = resolved_or_same(path);
    // An entry whose file no longer resolves is compared by its written path. A match returns the
    // entry's own name and path and writes nothing.
    for (const auto& e : registry.libraries)
        if (same_path(resolved_or_same(e.path).native(), resolved.native()))
            return info(e.path, e.name, is_open(open, e.path));

    std::string base = stem_of(path);
    if (ascii_iequals(base, "library"))
        base = std::string(libraries::kDefaultName);

    const fs::path dir = libraries::libraries_dir(state.data_dir);
    const fs::path resolved_dir = resolved_or_same(dir);
    std::string name;
    fs::path registered;
    if (resolved.has_parent_path() && same_path(resolved.parent_path().native(), resolved_dir.native()) &&
        is_library_file(resolved)) {
        // Registered where it lies; it is checked before the normal opening may migrate it.
        if (auto checked = core::check_outside_library(resolved); !checked)
            return fail(checked.error().text());
        if (auto lib = core::Library::open(resolved); !lib)
            return fail(lib.error().text());
        // This folder stands for an empty one, so just the registered names count. With the real
        // folder, Trips.sqlite would collide with itself and be registered as "Trips 2".
        KESTA_TRY(unique, unique_name(registry, base, "/nonexistent"));
        name = std::move(unique);
        // Built from dir as written, not from the resolved folder, because unregistered_files
        // compares entries with dir / filename without resolving links; otherwise the file could
        // be listed twice.
        registered = dir / resolved.filename();
    } else {
        std::error_code ec;
        fs::create_directories(dir, ec);
        if (ec)
            return fail(core::IoError{ec, {}}.text());
        // Here the real folder is searched too, so the copy gets a file name not yet used in it.
        KESTA_TRY(unique, unique_name(registry, base, dir));
        name = std::move(unique);
        registered = dir / (name + ".sqlite");
        if (auto copied = core::copy_library_db(path, registered); !copied)
            return fail(copied.error().text());
    }

    // Added once the file has passed its checks or been copied; a failure before this leaves the
    // registry file unwritten.
    registry.libraries.push_back(Entry{name, registered});
    if (auto saved = file->save(registry); !saved)
        return fail(saved.error().text());
    return info(registered, std::move(name), false);
}

Result<TrimTotals, std::string> empty_cache(AppState& state) {
    TrimTotals totals;
    for (const auto& cache : {state.thumbs, state.large}) {
        if (!cache)
            continue;
        auto report = cache->trim(0);
        if (!report)
            return fail("cache: " + core::IoError{report.error(), {}}.text());
        // Guarded because the total is unsigned: bytes 500 and remaining 120 add 380, while a
        // larger remaining adds 0 instead of wrapping.
        totals.freed_bytes += report->bytes > report->remaining ? report->bytes - report->remaining : 0;
        totals.files += report->removed;
    }
    return totals;
}

} // namespace kesta::app::library_tools
