#pragma once
// The web interface built into the program: each file of the web build's output as a Brotli
// stream, looked up by its path from the root of the served origin ("/index.html",
// "/assets/App-1a2b3c4d.js"). Streams are decompressed only when a page asks for them. A build
// without the web output has an empty store.
#include "kesta/base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::app {

struct AssetEntry {
    std::string_view key;       // begins with "/"
    const char* data = nullptr; // the Brotli stream
    std::size_t size = 0;       // bytes of the stream
    std::size_t plain_size = 0; // bytes once decompressed
};

// The store generated from the web build at compile time, sorted by key.
std::span<const AssetEntry> embedded_assets();

// The MIME type of an asset, by extension; "application/octet-stream" when unknown.
std::string_view asset_content_type(std::string_view key);

// The application's icon (SVG), carried inside the program.
std::string_view app_icon_svg_resource();

class AssetStore {
public:
    // `entries` must be sorted by key and outlive the store.
    explicit AssetStore(std::span<const AssetEntry> entries) : entries_(entries) {}
    static AssetStore builtin() { return AssetStore(embedded_assets()); }

    bool empty() const { return entries_.empty(); }
    std::span<const AssetEntry> entries() const { return entries_; }
    // Exact key, or null.
    const AssetEntry* find(std::string_view key) const;
    // The plain bytes of `entry`; fails when the stream is damaged or its size is not the one
    // recorded.
    static Result<std::vector<std::uint8_t>, std::string> load(const AssetEntry& entry);

private:
    std::span<const AssetEntry> entries_;
};

} // namespace kesta::app
