#pragma once
// The companion's routes besides saving files: bookmarks with a cover picture, the virtual folders
// (listed and created), the tags, showing items in the application, and the server's status. Each
// reaches the application only through the sink.
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"
#include "kesta/collect/download.hpp"
#include "kesta/collect/records.hpp"
#include "kesta/collect/server.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::collect {

inline constexpr std::size_t kMaxBookmarkUrl = 4'096;
inline constexpr std::uint64_t kMaxCoverBytes = 10'485'760;
// Base64 text of a cover longer than this cannot decode to at most kMaxCoverBytes.
inline constexpr std::size_t kMaxCoverText = 13'981'015;
inline constexpr std::size_t kMaxFolderNameChars = 255;
inline constexpr std::size_t kMaxRevealIds = 5'000;

inline constexpr std::string_view kNoBookmarksText =
    "bookmarks are not supported by this version of Zelvik Ateln";
inline constexpr std::string_view kNoFoldersText =
    "this version of Zelvik Ateln cannot create folders from the browser";

struct BookmarkBody {
    std::string url;
    std::optional<std::string> cover;
    std::optional<std::string> coverData;
    ItemMeta meta;
};

struct FolderBody {
    std::string name;
    // Absent or null: a top-level folder.
    std::optional<std::int64_t> parentId;
};

struct RevealBody {
    std::vector<std::int64_t> ids;
};

// "jpg", "png", "webp" or "gif" for what the content sniffs as; none for anything else.
std::optional<std::string_view> picture_ext(std::span<const unsigned char> bytes);
inline std::optional<std::string_view> picture_ext(std::string_view bytes) {
    return picture_ext(std::span(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()));
}

// {"id", "name", "parentId"}, parentId null at the top.
json::Value folder_json(const VFolder& folder);

// The cover a bookmark's inline data gives, or the reason it gives none. `skip_address` is set when
// the address must not be tried either (a text too large to be a cover).
struct InlineCover {
    std::optional<CoverPicture> cover;
    std::optional<std::string> fault;
    bool skip_address = false;
};
InlineCover cover_from_data(std::string_view text);

// Downloads a cover through the guard within min(timeout, 20 s), at most kMaxCoverBytes.
Result<CoverPicture, std::string> fetch_cover(const DownloadSettings& settings, std::string_view address,
                                              std::optional<std::string_view> referer);

Reply add_bookmark(Ctx& ctx, Request& request);
Reply list_folders(Ctx& ctx, Request& request);
Reply create_folder(Ctx& ctx, Request& request);
Reply list_tags(Ctx& ctx, Request& request);
Reply reveal_items(Ctx& ctx, Request& request);
Reply collect_status(Ctx& ctx, Request& request);

} // namespace kesta::collect

// Read by hand: its other members are the save options.
template <>
struct kesta::json::Codec<kesta::collect::BookmarkBody> {
    static void read(Source& s, kesta::collect::BookmarkBody& out);
};

template <>
struct kesta::json::Record<kesta::collect::FolderBody> {
    static constexpr std::string_view name = "FolderBody";
    static constexpr auto fields = StaticList{
        req("name", &kesta::collect::FolderBody::name),
        opt("parentId", &kesta::collect::FolderBody::parentId),
    };
};

template <>
struct kesta::json::Record<kesta::collect::RevealBody> {
    static constexpr std::string_view name = "RevealBody";
    static constexpr auto fields = StaticList{req("ids", &kesta::collect::RevealBody::ids)};
};

// downloadDir is written as null when there is none; downloadDirDorsk is left out.
template <>
struct kesta::json::Record<kesta::collect::CollectStatus> {
    static constexpr std::string_view name = "CollectStatus";
    static constexpr auto fields = StaticList{
        req("appVersion", &kesta::collect::CollectStatus::appVersion),
        req("libraryName", &kesta::collect::CollectStatus::libraryName),
        opt("downloadDir", &kesta::collect::CollectStatus::downloadDir),
        req("downloadDirAuto", &kesta::collect::CollectStatus::downloadDirAuto),
        opt("downloadDirDorsk", &kesta::collect::CollectStatus::downloadDirDorsk).omit_none(),
    };
};
