#pragma once
// Serve mode's file choosers are drawn by the page; this is what they browse: one folder at a
// time, the names, kinds, sizes and times of its entries (found by stat, never by reading a file),
// and the places to start from (home, the XDG user folders, the mount points).
#include "road/refusal.hpp"

#include "kesta/base/json_record.hpp"
#include "kesta/base/result.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

struct FolderEntry {
    std::string name;
    std::string kind;                     // "folder", "file" or "other" (a link is what it points to)
    std::optional<std::uint64_t> size;    // files only
    std::optional<std::int64_t> modified; // ms since the epoch
};

struct FolderListing {
    std::string path;                  // absolute, links resolved
    std::optional<std::string> parent; // none for "/"
    std::vector<FolderEntry> entries;  // folders first, then by name
    bool truncated = false;            // more than kMaxEntries entries
};

struct Place {
    std::string kind; // "home", "desktop", "documents", "downloads", "music", "pictures", "videos", "mount"
    std::string name;
    std::string path;
};

inline constexpr std::size_t kMaxListedEntries = 10'000;

// Why a folder cannot be listed. The page shows its own text for each of these; any other failure
// answers the system's text. Each refusal below carries its code (not_absolute, no_such_folder,
// not_a_folder, not_readable).
inline constexpr std::string_view kNotAbsolute = "not an absolute path";
inline constexpr std::string_view kNoSuchFolder = "no such folder";
inline constexpr std::string_view kNotAFolder = "not a folder";
inline constexpr std::string_view kNotReadable = "not readable";

// The listing of an absolute folder.
Result<FolderListing, Failure> list_folder(const std::filesystem::path& dir);

// Home first, then the XDG user folders that exist, then "/" and the mount points under /media,
// /run/media and /mnt. Read from `mountinfo` (the text of /proc/self/mountinfo).
std::vector<Place> starting_places(std::string_view mountinfo);

} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::FolderEntry> {
    using T = kesta::app::FolderEntry;
    static constexpr std::string_view name = "FolderEntry";
    static constexpr auto fields =
        StaticList{req("name", &T::name), req("kind", &T::kind), opt("size", &T::size).omit_none(),
                   opt("modified", &T::modified).omit_none()};
};

template <>
struct kesta::json::Record<kesta::app::FolderListing> {
    using T = kesta::app::FolderListing;
    static constexpr std::string_view name = "FolderListing";
    static constexpr auto fields = StaticList{req("path", &T::path), opt("parent", &T::parent),
                                              req("entries", &T::entries), req("truncated", &T::truncated)};
};

template <>
struct kesta::json::Record<kesta::app::Place> {
    using T = kesta::app::Place;
    static constexpr std::string_view name = "Place";
    static constexpr auto fields =
        StaticList{req("kind", &T::kind), req("name", &T::name), req("path", &T::path)};
};
