#pragma once
// The library tools: library files on disk (registered or lying in the libraries folder), making
// a picked library file known to the registry, and emptying the picture caches.
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"
#include "library/library_registry.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {
class AppState;
} // namespace kesta::app

namespace kesta::app::library_tools {

// Size and modification time following links; 0 and 0 when the file cannot be examined, a time of
// 0 when it lies before the epoch.
struct FileFacts {
    std::uint64_t size = 0;
    std::int64_t modified_ms = 0;
    friend bool operator==(const FileFacts&, const FileFacts&) = default;
};
FileFacts file_info(const std::filesystem::path& path);

// Extension exactly "sqlite" (not a bare ".sqlite"), and a name that begins with neither "." nor
// "backup-" (a name that is not UTF-8 counts as empty).
bool is_library_file(const std::filesystem::path& path);

// A registered name equal ignoring ASCII case, or anything at folder/name.sqlite (a link counts
// even when it points nowhere).
bool name_taken(const libraries::Registry& registry, const std::filesystem::path& folder,
                std::string_view name);

// The cleaned base name, or it followed by " 2" … " 999", whichever is first not taken. Fails
// with the name rule's text or "no free library name".
Result<std::string, std::string> unique_name(const libraries::Registry& registry, std::string_view base,
                                             const std::filesystem::path& folder);

struct LibraryFile {
    std::string name;
    std::string path;
    bool current = false;
    bool registered = false;
    std::uint64_t size_bytes = 0;
    std::int64_t modified_ms = 0;
    friend bool operator==(const LibraryFile&, const LibraryFile&) = default;
};

// Library files in `dir` that no registry entry names, sorted by their lower-cased names; none
// when the folder cannot be read.
std::vector<LibraryFile> unregistered_files(const std::filesystem::path& dir,
                                            const libraries::Registry& registry);

// The registered libraries in registry order, then the unregistered files of the libraries folder.
std::vector<LibraryFile> library_files(AppState& state);

// Finds the picked file among the registered libraries (through links), registers it where it
// lies when it is a library file of the libraries folder, or copies it there under a free name
// and registers the copy. Files from outside are checked before anything opens them for
// writing, and the picked file itself is never changed by a copy.
Result<libraries::LibraryInfo, std::string> open_library_file(AppState& state, const std::string& path);

struct TrimTotals {
    std::uint64_t freed_bytes = 0;
    std::uint64_t files = 0;
    friend bool operator==(const TrimTotals&, const TrimTotals&) = default;
};

// Deletes every entry of the thumbnail cache, then of the preview cache. "cache: …" on failure.
Result<TrimTotals, std::string> empty_cache(AppState& state);

} // namespace kesta::app::library_tools

template <>
struct kesta::json::Record<kesta::app::library_tools::LibraryFile> {
    using T = kesta::app::library_tools::LibraryFile;
    static constexpr std::string_view name = "LibraryFile";
    static constexpr auto fields = StaticList{req("name", &T::name),
                                              req("path", &T::path),
                                              req("current", &T::current),
                                              req("registered", &T::registered),
                                              req("sizeBytes", &T::size_bytes),
                                              req("modifiedMs", &T::modified_ms)};
};

template <>
struct kesta::json::Record<kesta::app::library_tools::TrimTotals> {
    using T = kesta::app::library_tools::TrimTotals;
    static constexpr std::string_view name = "TrimTotals";
    static constexpr auto fields = StaticList{req("freedBytes", &T::freed_bytes), req("files", &T::files)};
};
