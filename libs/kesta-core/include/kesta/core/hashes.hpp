#pragma once
// Content hashes (quick hashes of files, filled in bounded batches), duplicate groups, perceptual
// hashes with their similar groups, and purge. The operations live in library/hashes.hpp; this header
// holds their records and the pieces that run without the database.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/records.hpp"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kesta::core {

class LibraryCore;

// Items read this many times without success are no longer listed for hashing (until the scanner
// sees their file change and resets the count).
inline constexpr std::int64_t kMaxReadFailures = 3;
// Updates per hold of the write lock while hashes are stored.
inline constexpr std::size_t kHashWriteBatch = 1000;

// A set of live items with the same quick hash; ids ascending, at least two.
struct DuplicateGroup {
    std::string hash;
    std::vector<std::int64_t> item_ids;
    friend bool operator==(const DuplicateGroup&, const DuplicateGroup&) = default;
};

// An item whose perceptual hash is missing or older than its file.
struct PhashJob {
    std::int64_t item_id = 0;
    std::string path; // absolute, invalid UTF-8 as U+FFFD
    std::int64_t size = 0;
    std::int64_t mtime_ms = 0; // stored with the hash; the hash is valid while the item keeps it
    friend bool operator==(const PhashJob&, const PhashJob&) = default;
};

// One perceptual hash to store, computed from the file as it was at `mtime_ms`.
struct PhashUpdate {
    std::int64_t item_id = 0;
    std::uint64_t hash = 0;
    std::int64_t mtime_ms = 0;
    friend bool operator==(const PhashUpdate&, const PhashUpdate&) = default;
};

// A file to hash, with the size and time the library recorded for it.
struct HashJob {
    std::filesystem::path path;
    std::int64_t id = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ms = 0;
};

// A hashed file; `hash` is empty when the file ended before its reported length. The other fields
// are the job's, so the caller stores the hash only while the row still matches them.
struct HashedItem {
    std::string hash;
    std::int64_t id = 0;
    std::int64_t size = 0;
    std::int64_t mtime_ms = 0;
    friend bool operator==(const HashedItem&, const HashedItem&) = default;
};

// What computes a file's content hash: quick_hash, or a stand-in in tests.
using FileHasher = std::function<Result<std::string, CoreError>(const std::filesystem::path&)>;

// Hashes the files on the data-parallel pool the caller runs in (the process-wide one otherwise)
// and blocks until all are done. One entry per job, in job order: the hashed item, or nothing when
// the file could not be read (logged as a warning). Touches no database.
std::vector<std::optional<HashedItem>> hash_each_parallel(std::span<const HashJob> jobs,
                                                          const FileHasher& hasher);

// The hashed items alone, in job order: files that could not be read are left out.
std::vector<HashedItem> hash_items_parallel(std::span<const HashJob> jobs);

// HashOps::fill_missing_hashes with another hasher.
Result<std::int64_t, CoreError> fill_missing_hashes_with(LibraryCore& lib, std::int64_t limit,
                                                         const FileHasher& hasher);

// How alike two perceptual hashes are: 1 - differing bits / 64, in float, so each differing bit
// costs exactly 1/64 (equal hashes 1, complements 0).
inline float similarity(std::uint64_t a, std::uint64_t b) {
    return 1.0f - static_cast<float>(std::popcount(a ^ b)) / 64.0f;
}

// Greedy grouping in list order: each entry not yet grouped opens a group, and every later
// ungrouped entry joins it when its hash is at least `threshold` (clamped to [0, 1]; NaN groups
// nothing) similar to the group's first entry and their aspects differ by at most 0.1 (or one has
// none). Groups of two or more, in the order of their first entries, members in list order.
std::vector<std::vector<std::int64_t>> group_similar(std::span<const PhashEntry> entries, float threshold);

} // namespace kesta::core
