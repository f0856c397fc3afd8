#pragma once
// A model file checked against the built-in manifest before use, and the small cache that spares
// the hashing of a file whose size and modification time are what they were when it was hashed.
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"
#include "kesta/cull/errors.hpp"
#include "kesta/cull/manifest.hpp"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kesta::cull::ml::manifest {

struct VerifiedModel {
    std::filesystem::path path;      // the pack folder joined with the entry's file
    std::vector<std::uint8_t> bytes; // the whole file, read once for digest, patch and session
    ModelEntry entry;
};

// What the cache remembers of one hashed file.
struct CacheEntry {
    std::uint64_t size = 0;
    // Nanoseconds since the epoch, 0 before it. 64 bits hold them until 2554; a stored value
    // beyond that does not read, so the cache is then empty and can only miss.
    std::uint64_t mtime_ns = 0;
    std::string sha256; // 64 lower-case hex digits
    friend bool operator==(const CacheEntry&, const CacheEntry&) = default;

    // Still vouches for the file: the manifest's size and digest (ASCII case ignored) and the
    // file's current modification time.
    bool matches(const ModelEntry& entry, std::uint64_t file_mtime_ns) const;
};

using Cache = std::map<std::string, CacheEntry>; // by file name

// Process-wide; the model-set loading sets both at every load (on in the application, off in the
// helper program, which then hashes every model at each start).
struct CacheSettings {
    static void set(std::optional<std::filesystem::path> folder, bool enabled);
    static std::optional<std::filesystem::path> folder();
    static bool enabled();
};

// The cache folder joined with ".verified.json", else the pack folder joined with it.
std::filesystem::path cache_path(const std::filesystem::path& pack_folder);
// Anything but a well-formed cache file is an empty cache, silently.
Cache load_cache(const std::filesystem::path& pack_folder);
// Pretty, keys in byte order, no final line break; replaced atomically; failures report nothing.
void save_cache(const std::filesystem::path& pack_folder, const Cache& cache);
// The exact text save_cache writes.
std::string cache_text(const Cache& cache);

// The model's file checked against its manifest entry: none when the file is absent or not a
// regular file; ChecksumMismatch for another size (before reading), a short read or another
// digest; Runtime for an unknown id or a failed read.
Result<std::optional<VerifiedModel>, MlError> verify_model(const std::filesystem::path& pack_folder,
                                                           std::string_view id);
// The same against a given manifest.
Result<std::optional<VerifiedModel>, MlError>
verify_model_in(const Kept& manifest, const std::filesystem::path& pack_folder, std::string_view id);

} // namespace kesta::cull::ml::manifest

namespace kesta::json {

template <>
struct Record<cull::ml::manifest::CacheEntry> {
    using T = cull::ml::manifest::CacheEntry;
    static constexpr std::string_view name = "CacheEntry";
    static constexpr auto fields = StaticList{
        req("size", &T::size),
        req("mtime_ns", &T::mtime_ns),
        req("sha256", &T::sha256),
    };
};

} // namespace kesta::json
