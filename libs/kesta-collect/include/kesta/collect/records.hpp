#pragma once
// The records the collection server reads from its token file and its save requests, and the small
// result helpers of its request handling. Stateless; any thread.
#include "kesta/base/json.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::collect {

// One paired browser client of the token list.
struct Entry {
    std::string hash;
    std::string clientName;
    // Read signed: a hand-edited file with a negative time still loads.
    std::int64_t createdMs = 0;

    friend bool operator==(const Entry&, const Entry&) = default;
};

// The whole token file collect-tokens.json: its version is read but never compared.
struct FileData {
    std::uint32_t version = 1;
    std::vector<Entry> tokens;

    friend bool operator==(const FileData&, const FileData&) = default;
};

// The save options every save request carries as members of its own object.
struct ItemMeta {
    std::optional<std::string> pageUrl;
    std::optional<std::string> title;
    std::vector<std::string> tags;
    std::vector<std::int64_t> vfolderIds;
    std::optional<std::uint8_t> rating;
    std::optional<std::string> note;

    friend bool operator==(const ItemMeta&, const ItemMeta&) = default;
};

// One address a URL save request asks to download, with its save options.
struct UrlItem {
    std::string url;
    std::optional<std::string> name;
    std::optional<std::string> referer;
    ItemMeta meta;

    friend bool operator==(const UrlItem&, const UrlItem&) = default;
};

// The token list: a JSON array of Entry objects or [hash, clientName, createdMs] arrays.
Result<std::vector<Entry>, json::Error> read_entries(std::string_view text);
// The token file's text; both keys are required, other keys are ignored.
Result<FileData, json::Error> read_token_file(std::string_view text);
// The URL items: a JSON array of objects; members other than url, name and referer are the
// item's save options.
Result<std::vector<UrlItem>, json::Error> read_url_items(std::string_view text);
// The save options from the members a request's reader set aside (names it does not know itself);
// members that are no save option are dropped.
Result<ItemMeta, json::Error> read_item_meta(const json::Object& rest);

// Reads an object member by member: `own` reads the members it knows (answering true) and leaves
// the rest, which are set aside and read as the save options. A member given twice is refused,
// whoever owns it. Throws the JSON layer's failure, as a record reader does.
ItemMeta read_members_with_meta(json::Source& s, std::string_view type,
                                const std::function<bool(std::string_view key)>& own);

// Name of inline data that comes without one.
std::string_view default_data_name();
// Name of raw bytes that come without one.
std::string_view default_bytes_name();
// {"error": error, "ok": false, "url": url}
json::Value failed_result(std::string url, std::string error);
// The ids of the batch results that were saved (ok true) and whose duplicate flag equals
// `duplicates`, in order; a result without a 64-bit integer id is skipped.
std::vector<std::int64_t> added_ids(std::span<const json::Value> results, bool duplicates);

} // namespace kesta::collect

template <>
struct kesta::json::Record<kesta::collect::Entry> {
    static constexpr std::string_view name = "Entry";
    static constexpr auto fields = StaticList{
        req("hash", &kesta::collect::Entry::hash),
        req("clientName", &kesta::collect::Entry::clientName),
        req("createdMs", &kesta::collect::Entry::createdMs),
    };
    static constexpr bool seq_form = true;
};

template <>
struct kesta::json::Record<kesta::collect::FileData> {
    static constexpr std::string_view name = "FileData";
    static constexpr auto fields = StaticList{
        req("version", &kesta::collect::FileData::version),
        req("tokens", &kesta::collect::FileData::tokens),
    };
};

// A URL item is read by hand: its unknown members are kept for the save options, not skipped.
template <>
struct kesta::json::Codec<kesta::collect::UrlItem> {
    static void read(Source& s, kesta::collect::UrlItem& out);
};
