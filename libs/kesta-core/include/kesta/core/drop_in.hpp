#pragma once
// Dropped files: what a drop holds and how to take it in, copies into a library folder that never
// overwrite anything, and the lookup of a file the library already holds under another item.
// The operations live in library/drop.hpp; this header holds their records and seams.
#include "kesta/base/claim_name.hpp"
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core {

class Library;

// More media files than this beside the first new file suggest a copy.
inline constexpr std::uint32_t kDropCopyAbove = 500;
// Entries of the parent folder examined at most; the next one caps the count.
inline constexpr std::uint32_t kDropParentEntries = 19'999;
// The clock is read after every this many entries.
inline constexpr std::uint32_t kDropClockEvery = 64;

struct DropPlan {
    std::vector<std::filesystem::path> new_dirs;
    std::vector<std::filesystem::path> known_dirs;
    std::vector<std::filesystem::path> in_source;
    std::vector<std::filesystem::path> new_files;
    std::uint64_t new_bytes = 0;
    std::uint32_t ignored = 0;
    std::optional<std::filesystem::path> parent;
    std::optional<std::string> parent_name;
    std::uint32_t parent_media = 0;
    bool parent_capped = false;
    std::string volume_kind; // empty when unknown or without a parent
    bool downloads_or_desktop = false;
    std::string suggest = "inplace"; // or "copy"
    friend bool operator==(const DropPlan&, const DropPlan&) = default;
};

struct CopyReport {
    std::vector<std::filesystem::path> copied;
    std::vector<std::filesystem::path> duplicates; // as passed in
    std::vector<std::int64_t> item_ids;
    std::uint64_t bytes = 0;
    std::vector<std::string> errors; // "{name}: {text}"
    friend bool operator==(const CopyReport&, const CopyReport&) = default;
};

// Called after every path with (done, total).
using CopyProgress = std::function<void(std::uint64_t, std::uint64_t)>;
using DropClock = std::function<std::chrono::steady_clock::time_point()>;

// The calls that publish a finished copy; replaceable so tests reach the paths of file systems
// without hard links or without the no-replace rename.
using PublishOps = kesta::ClaimOps;

// True when `path` equals `folder` or lies below it, both taken as NFC text (invalid bytes as
// U+FFFD); the root holds every absolute path; no case folding.
bool lies_within(const std::filesystem::path& path, std::string_view folder);

// DropOps::classify_drop with its clock.
Result<DropPlan, CoreError> classify_drop_with(Library& lib, std::span<const std::filesystem::path> paths,
                                               std::chrono::milliseconds budget, const DropClock& now);
// DropOps::copy_into with its publication calls.
Result<CopyReport, CoreError> copy_into_with(Library& lib, const std::filesystem::path& dest,
                                             std::span<const std::filesystem::path> paths,
                                             const CopyProgress& progress, const PublishOps& ops);

} // namespace kesta::core

template <>
struct kesta::json::Record<kesta::core::DropPlan> {
    using T = kesta::core::DropPlan;
    static constexpr std::string_view name = "DropPlan";
    static constexpr auto fields = StaticList{
        req("newDirs", &T::new_dirs),
        req("knownDirs", &T::known_dirs),
        req("inSource", &T::in_source),
        req("newFiles", &T::new_files),
        req("newBytes", &T::new_bytes),
        req("ignored", &T::ignored),
        opt("parent", &T::parent),
        opt("parentName", &T::parent_name),
        req("parentMedia", &T::parent_media),
        req("parentCapped", &T::parent_capped),
        req("volumeKind", &T::volume_kind),
        req("downloadsOrDesktop", &T::downloads_or_desktop),
        req("suggest", &T::suggest),
    };
};

template <>
struct kesta::json::Record<kesta::core::CopyReport> {
    using T = kesta::core::CopyReport;
    static constexpr std::string_view name = "CopyReport";
    static constexpr auto fields = StaticList{
        req("copied", &T::copied), req("duplicates", &T::duplicates), req("itemIds", &T::item_ids),
        req("bytes", &T::bytes),   req("errors", &T::errors),
    };
};
