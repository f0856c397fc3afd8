#pragma once
// Content hashes, perceptual hashes and purge. Id lists of the perceptual-hash reads restrict
// them to those items; none means every item, an empty list none.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/hashes.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/records.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core {

class HashOps final : public LibraryArea {
public:
    // The first (item id, file path) whose file has the
    // quick hash `hash`, in the caller's order; files that cannot be hashed are skipped.
    using QuickHashCandidate = std::pair<std::int64_t, std::filesystem::path>;
    static std::optional<QuickHashCandidate>
    find_by_quick_hash(std::span<const QuickHashCandidate> candidates, std::string_view hash);
    // Hashes up to `limit` files that have none yet and stores what still matches; the number stored.
    Result<std::int64_t, CoreError> fill_missing_hashes(std::int64_t limit);
    Result<std::int64_t, CoreError> unhashed_count();
    // Largest group first, equal sizes by hash.
    Result<std::vector<DuplicateGroup>, CoreError> duplicate_groups(std::int64_t limit);
    Result<std::vector<PhashJob>, CoreError> phash_jobs(const std::optional<std::vector<std::int64_t>>& ids);
    // All or nothing; updates for items that no longer exist are ignored.
    Result<void, CoreError> set_phashes(std::span<const PhashUpdate> hashes);
    Result<std::vector<PhashEntry>, CoreError>
    phash_entries(const std::optional<std::vector<std::int64_t>>& ids);
    Result<std::vector<std::vector<std::int64_t>>, CoreError>
    similar_groups(const std::optional<std::vector<std::int64_t>>& ids, float threshold);
    // Removes trashed items with their companions for good and remembers their files so scans skip
    // them; the number of requested items purged and the paths of every removed file.
    Result<std::pair<std::uint64_t, std::vector<std::filesystem::path>>, CoreError>
    purge_items(std::span<const std::int64_t> ids);

private:
    friend class Library; // builds one per library
    explicit HashOps(LibraryCore& core) : LibraryArea(core) {}
};

} // namespace kesta::core
