#pragma once
// Bookmarks: web pages kept as internet-shortcut files (".url") in the library's bookmark folder,
// with an optional cover picture in the ".covers" folder beside them. The operations live in
// library/drop.hpp; this header holds their records and the parts that need no database.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kesta::core {

inline constexpr std::size_t kBookmarkStemBytes = 120;
inline constexpr int kBookmarkNames = 999;
inline constexpr std::size_t kMaxCoverBytes = 10 * 1024 * 1024;

struct BookmarkCover {
    std::string bytes;
    std::string ext; // "jpg", "png", "webp" or "gif", any ASCII case
};

struct NewBookmark {
    std::string url;
    std::optional<std::string> title;
    std::optional<BookmarkCover> cover;
};

struct AddedBookmark {
    std::int64_t id = 0;
    bool existed = false; // the URL was a bookmark already; nothing was written
    friend bool operator==(const AddedBookmark&, const AddedBookmark&) = default;
};

// An http(s) address of 7 to 4096 bytes after trimming, with something after "://" and no
// control or white-space character.
bool valid_bookmark_url(std::string_view url);

// The file-name stem for a bookmark: the title, else the URL's host, made safe as a file name and
// cut to 120 bytes; "bookmark" when nothing is left.
std::string bookmark_stem(std::string_view url, const std::optional<std::string>& title);

// The cover of a bookmark file (jpg, png, webp, gif in that order; regular files only), or none.
std::optional<std::filesystem::path> bookmark_cover(const std::filesystem::path& bookmark);

// Stores the picture as the bookmark's cover of that kind, replacing an older one of the same kind.
Result<void, CoreError> save_bookmark_cover(const std::filesystem::path& bookmark, std::string_view bytes,
                                            std::string_view ext);

} // namespace kesta::core
