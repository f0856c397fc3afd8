#pragma once
// The add pipeline the save routes share: readying the download folder, cleaning an item's details,
// importing one saved file with its duplicate check, and closing a batch with the sink's `saved`
// and the batch reply. The add-from-urls route downloads its items on at most four workers.
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"
#include "kesta/collect/records.hpp"
#include "kesta/collect/server.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::collect {

inline constexpr std::size_t kMaxUrlItems = 500;
// Downloads of one request in flight at once.
inline constexpr std::size_t kAddWorkers = 4;
inline constexpr std::size_t kMaxTags = 200;
inline constexpr std::size_t kMaxTagChars = 200;
inline constexpr std::size_t kMaxFolderIds = 200;
inline constexpr std::size_t kMaxTextChars = 10'000;

struct UrlsBody {
    std::vector<UrlItem> items;
};

// The sink's download folder, checked to be a directory; a 409 reply otherwise.
Result<DownloadDir, Reply> ready_download_dir(Ctx& ctx);

// Absent stays absent; at most the first 10,000 characters; empty or only white space is absent.
std::optional<std::string> clean_text(const std::optional<std::string>& text);

// The details as the sink gets them, or "rating must be 0..5". Folder ids pass as given: the sink
// alone knows which folders may take items.
Result<ImportMeta, std::string> prepare_meta(const ItemMeta& meta, std::string source);

// One item's result: its duplicate check and import once the file is saved.
json::Value import_downloaded(Ctx& ctx, const Result<std::filesystem::path, std::string>& outcome,
                              const Result<ImportMeta, std::string>& meta);

// Tells the sink what was saved (also when nothing was) and builds the batch reply.
Reply finish_batch(Ctx& ctx, std::vector<json::Value> results, const std::filesystem::path& folder,
                   bool created);

// POST /api/v1/items/add-from-urls.
Reply add_from_urls(Ctx& ctx, Request& request);

// The raw-bytes body: a 4-byte big-endian head length, the head, then the file.
inline constexpr std::uint64_t kMaxBytesHead = 262'144;
inline constexpr std::uint64_t kBytesPrefix = 4;
// The body deadline grows by a second for every whole 10 MiB declared.
inline constexpr std::uint64_t kBytesPerExtraSecond = 10'485'760;

// The JSON of add-from-data; its other members are the save options.
struct DataBody {
    std::string dataBase64;
    std::string mime;
    std::optional<std::string> name;
    std::optional<std::string> sourceUrl;
    ItemMeta meta;
};

// The head of add-from-bytes; its other members are the save options.
struct BytesHead {
    std::string mime;
    std::optional<std::string> name;
    std::optional<std::string> sourceUrl;
    ItemMeta meta;
};

// A picture or video type: at least 6 bytes, beginning "image/" or "video/". The essence is
// already lower case; nothing is sniffed.
bool is_media_type(std::string_view essence);

// POST /api/v1/items/add-from-data: one file sent as Base64 text, with or without a data-URL prefix.
Reply add_from_data(Ctx& ctx, Request& request);

// POST /api/v1/items/add-from-bytes: one file streamed from the connection to the download folder.
Reply add_from_bytes(Ctx& ctx, Request& request);

} // namespace kesta::collect

// Read by hand, as a URL item is: unknown members are kept for the save options.
template <>
struct kesta::json::Codec<kesta::collect::DataBody> {
    static void read(Source& s, kesta::collect::DataBody& out);
};
template <>
struct kesta::json::Codec<kesta::collect::BytesHead> {
    static void read(Source& s, kesta::collect::BytesHead& out);
};

template <>
struct kesta::json::Record<kesta::collect::UrlsBody> {
    static constexpr std::string_view name = "UrlsBody";
    static constexpr auto fields = StaticList{req("items", &kesta::collect::UrlsBody::items)};
};
