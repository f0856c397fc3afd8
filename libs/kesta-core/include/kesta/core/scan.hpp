#pragma once
// Keeping a library's items in step with the disk: the parallel walk of a source folder, the scan
// that reconciles a folder's items with what the walk found, companion pairing of video and still
// files, the import of single files, and the parallel workers that read XMP sidecars and embedded
// packets. The operations live in library/scan.hpp; this header holds their records and the
// pieces that run without the database.
#include "kesta/base/json_record.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/records.hpp"
#include "kesta/core/xmp_read.hpp"

#include <kesta/platform/file_times.hpp>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <system_error>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace kesta::core {

class Library;

// Planned writes of a scan, and companion links, per write transaction.
inline constexpr std::size_t kScanChunk = 2000;
// The walk reports its count each time it reaches a multiple of this.
inline constexpr std::uint64_t kProgressStep = 500;

// Called on the scanning thread with the number of media files found so far.
using ScanProgress = std::function<void(std::uint64_t)>;

// One media file found by the walk of a source folder.
struct Found {
    std::string rel_path; // relative to the folder root, "/"-separated
    std::string name;
    std::string ext; // lower case, no dot; empty when none
    std::int64_t size = 0;
    std::int64_t mtime_ms = 0;
    std::int64_t dev = 0;
    std::int64_t inode = 0;
    std::int64_t created_ms = 0; // 0 when the file system keeps no birth time
    friend bool operator==(const Found&, const Found&) = default;
};

struct WalkResult {
    std::vector<Found> found; // in walk order: each directory's entries right after it, depth first
    // Root-relative paths the walk could not read ("" is the root), in the order met. The items
    // under them are neither marked missing nor moved.
    std::vector<std::string> unreadable;
    // Root-relative paths of the directories read whose listing holds no name that could be an
    // XMP sidecar, each with its stamp from just before it was listed: the sidecar pass after the
    // scan need not list them again while the stamp holds. Only from a lister that stamps.
    std::vector<std::pair<std::string, platform::ListingStamp>> sidecar_free_dirs;
    // Root-relative paths of the files left for later under the settling folder (WalkOptions):
    // neither listed nor taken for gone.
    std::vector<std::string> unsettled;
    // The walk's stop was asked for: `found` is incomplete and must not be reconciled.
    bool stopped = false;
};

// One directory entry as the lister reports it.
struct WalkEntry {
    std::string name; // bytes as on disk
    enum class Type : std::uint8_t { File, Dir, Symlink, Other, Unknown } type = Type::Unknown;
};

// What the walk reads of the file system; the system's by default, replaceable in tests to stand
// in for directories and files that cannot be read.
struct WalkFs {
    std::function<Result<std::vector<WalkEntry>, std::error_code>(const std::filesystem::path&)> list;
    // Status without following a symbolic link.
    std::function<Result<platform::FileStatus, std::error_code>(const std::filesystem::path&)> lstat;
    // A directory's stamp, taken just before `list` reads it; none of a lister that does not show
    // the disk's names.
    std::function<Result<platform::ListingStamp, std::error_code>(const std::filesystem::path&)> stamp;

    static const WalkFs& system();
};

struct WalkOptions {
    bool import_folder = false;   // the folder's kind is "import": "_thumbnail.png" files are dropped
    bool bookmark_folder = false; // the folder's kind is "bookmarks": only ".url" files are kept
    const WalkFs* fs = nullptr;   // null: WalkFs::system()
    // How long the walk waits for the data-parallel pool to start reading the root before it reads
    // the tree on the calling thread.
    std::chrono::milliseconds start_timeout{1000};
    // Runs a task on the data-parallel pool; null: the pool the caller runs in, or the process-wide
    // one. The walk never waits on a task that has not started: the calling thread reads such a
    // directory itself.
    std::function<void(std::function<void()>)> spawn;
    // Work of the caller's own, run once on the calling thread right after the root was handed to
    // the pool and before the walk collects, so that it overlaps the pool's reading; when the
    // caller walks alone, before it walks. Not run when the root is not walked at all.
    std::function<void()> meanwhile;
    // Once asked for, the walk reads no more directories and answers at once, marked stopped; the
    // folder scan then writes no further chunk. Checked per file.
    std::stop_token stop;
    // A folder (absolute, as resolved) where files arrive while still being written, as in the
    // folder automatic import watches: under it, files with a temporary name (is_temp_name) and
    // empty files are not listed, and an item at such a path keeps its state until it settles.
    std::optional<std::filesystem::path> settling;
    // Under `settling`, a file is listed only once its size and modification time have stayed the
    // same for this long, as automatic import takes a file: one whose time lies less than this in
    // the past (or in the future) is looked at again once this has passed since it was first seen,
    // and is left for later when it changed meanwhile. Zero: no second look.
    std::chrono::milliseconds settle_for{0};
};

// Whether an entry stays in its directory's listing (and, for a directory, is walked).
bool keep_entry(bool import_folder, bool bookmark_folder, std::string_view name, WalkEntry::Type type);

// Lists the wanted media files under `root` with their facts on the data-parallel pool. Never
// fails: unreadable places are logged (target "kesta_core::scan") and listed in `unreadable`.
// `progress` is called with every multiple of 500 and once more with the final count.
WalkResult walk_folder(const std::filesystem::path& root, const WalkOptions& options,
                       const ScanProgress& progress);
WalkResult walk_folder(const std::filesystem::path& root, bool import_folder, bool bookmark_folder,
                       const ScanProgress& progress);

// The counters of one scan.
struct ScanStats {
    std::uint64_t files_seen = 0; // media files found, less Unicode-form clashes
    std::uint64_t added = 0;
    std::uint64_t updated = 0; // changed, moved or revived
    std::uint64_t removed = 0; // newly marked missing
    std::uint64_t elapsed_ms = 0;
    // Not part of the record: the walk's stop ended the scan early, after the chunks counted here
    // (each one whole); what is left waits for the next scan.
    bool stopped = false;
    friend bool operator==(const ScanStats&, const ScanStats&) = default;
};

// Wall time of each phase of one folder scan, filled when the caller asks (the benchmark does).
struct ScanPhases {
    using Duration = std::chrono::steady_clock::duration;
    Duration walk{};       // volume check, walk (the folder's rows read meanwhile) and the Unicode
                           // clash filter; no lock held
    Duration lock_wait{};  // waiting for the folder-operation lock
    Duration classify{};   // the rows checked or read again, purged paths read, the plan made
    Duration insert{};     // the plan's row writes and commits
    Duration index{};      // the search rows of new items (inside the same transactions)
    Duration companions{}; // companion pairing
    Duration sidecars{};   // newer XMP read back
    Duration checkpoint{}; // the log copied into the database after a large plan
};

// ScanOps::scan_folder with another walk (file system, pool, stop). The walk runs without the
// folder-operation lock; the lock is taken for the writes only, after which the folder is read
// again, so a folder removed meanwhile fails NotFound with nothing written.
Result<ScanStats, CoreError> scan_folder_with(Library& lib, std::int64_t folder_id, const WalkOptions& walk,
                                              const ScanProgress& progress, ScanPhases* phases = nullptr);

// "file_id" of an item: dev and inode as unsigned decimals joined by ":"; empty when inode is 0.
std::string file_id_text(std::int64_t dev, std::int64_t inode);

// The pairing key of a companion candidate (relative path without its extension, NFC, lower
// case); `ext` is the stored extension.
std::string companion_key(std::string_view rel_path, std::string_view ext);

// What ensure_source answers: the covering folder, and whether this call added it.
struct EnsuredSource {
    Folder folder;
    bool added = false;
};

// ---- Parallel XMP reading ----

// The sidecar indexes of directories, by directory path as given.
using DirMaps = std::unordered_map<std::string, xmp::DirMap>;

// The directory part of a file's path, the key of its DirMaps entry: the text before the last
// slash ("/" for a file at the root); empty when the path has no slash.
std::string_view picture_dir(std::string_view path);

// One DirMap per directory, in input order; unreadable directories give an empty one.
std::vector<std::pair<std::string, xmp::DirMap>> list_sidecars_parallel(std::span<const std::string> dirs);

// The result of looking at one item's XMP source.
struct XmpOutcome {
    struct Parsed {
        xmp::SidecarFields fields;
        std::int64_t stamp = 0; // to record as the item's xmp_mtime_ms
        friend bool operator==(const Parsed&, const Parsed&) = default;
    };
    struct NoMetadata {
        std::int64_t stamp = 0;
        friend bool operator==(const NoMetadata&, const NoMetadata&) = default;
    };
    struct Unchanged {
        friend bool operator==(const Unchanged&, const Unchanged&) = default;
    };
    struct Failed {
        std::int64_t stamp = 0;
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    std::variant<Unchanged, Parsed, NoMetadata, Failed> value;
    friend bool operator==(const XmpOutcome&, const XmpOutcome&) = default;
};

// Bytes of a picture searched for an embedded packet, and of the second look near the end of a
// large TIFF or DNG file.
inline constexpr std::int64_t kPacketHead = 2 * 1024 * 1024;
inline constexpr std::int64_t kPacketTail = 1024 * 1024;

// Exactly one outcome per row, in row order: the sidecar when its stamp changed, else an
// embedded packet of a JPEG, TIFF or DNG file that never had any XMP source applied. Rows not
// reached before a stop stay Unchanged.
std::vector<XmpOutcome> read_xmp_parallel(std::span<const xmp::Row> rows, const DirMaps& dirs,
                                          const std::stop_token& stop = {});
// The same for one row, on the calling thread.
XmpOutcome read_xmp_one(const xmp::Row& row, const DirMaps& dirs);

// What the sidecar pass will find for files a scan is about to add, read while their rows are
// written. `outcomes` follow the files in order, and the first `done` of them may be read while
// the rest are still being read; `by_rel` is filled at the end: by folder-relative path, the row
// as it was read for (no id yet) and its outcome; `listed`, the stamps of the directories the
// reading listed for sidecars, by directory as DirMaps holds them.
struct XmpReadAhead {
    std::vector<XmpOutcome> outcomes;
    std::atomic<std::size_t> done{0};
    std::unordered_map<std::string, std::pair<xmp::Row, XmpOutcome>> by_rel;
    std::unordered_map<std::string, platform::ListingStamp> listed;

    // The stamp a new file's row may be written with at once: its reading found no metadata.
    std::optional<std::int64_t> stamp_for(std::size_t file) const {
        if (file >= done.load(std::memory_order_acquire))
            return std::nullopt;
        const auto* none = std::get_if<XmpOutcome::NoMetadata>(&outcomes[file].value);
        return none ? std::optional<std::int64_t>(none->stamp) : std::nullopt;
    }
};

} // namespace kesta::core

template <>
struct kesta::json::Record<kesta::core::ScanStats> {
    static constexpr std::string_view name = "ScanStats";
    static constexpr auto fields = StaticList{
        req("filesSeen", &kesta::core::ScanStats::files_seen),
        req("added", &kesta::core::ScanStats::added),
        req("updated", &kesta::core::ScanStats::updated),
        req("removed", &kesta::core::ScanStats::removed),
        req("elapsedMs", &kesta::core::ScanStats::elapsed_ms),
    };
};
