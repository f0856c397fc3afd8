/*
 * Finds a built-in asset by its exact key and unpacks it on request. A lookup answers a pointer
 * into the span the store was given, so it stays good only as long as those entries do. Unpacking
 * needs just the entry and fills a new buffer on each call; nothing is cached.
 */
#include "web-host/asset_store.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <utility>

namespace kesta::app {

std::string_view asset_content_type(std::string_view key) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 16> types{{
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".webp", "image/webp"},
        {".gif", "image/gif"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".txt", "text/plain; charset=utf-8"},
    }};
    // The whole suffix is compared, case included, so "/App.js.map" is JSON and "/A.PNG" falls
    // through to the default.
    for (const auto& [ext, type] : types)
        if (key.ends_with(ext))
            return type;
    return "application/octet-stream";
}

const AssetEntry* AssetStore::find(std::string_view key) const {
    auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                               [](const AssetEntry& e, std::string_view k) { return e.key < k; });
    // The search stops at the first key not below the wanted one, which may be a neighbour: with
    // "/a.js" and "/c.js" stored, "/b.js" lands on "/c.js".
    if (it == entries_.end() || it->key != key)
        return nullptr;
    return &*it;
}

Result<std::vector<std::uint8_t>, std::string> AssetStore::load(const AssetEntry& entry) {
    std::vector<std::uint8_t> out(entry.plain_size);
    std::size_t decoded = out.size();
    // One byte more than recorded would not fit, so a stream longer than its record fails too.
    auto rc = BrotliDecoderDecompress(entry.size, reinterpret_cast<const std::uint8_t*>(entry.data), &decoded,
                                      out.data());
    // The decoder sets `decoded` to the bytes written, so a stream that ends early is caught by
    // the size comparison.
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.plain_size)
        return fail(std::string("damaged asset ") + std::string(entry.key));
    return out;
}

} // namespace kesta::app
