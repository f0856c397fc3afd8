#pragma once
// The handle of one open library file: one write connection behind a mutex and a pool of reader
// connections. Shared by reference counting between threads; every method is safe from any thread.
// Lock order: bookmark_lock, then folder_ops_lock, then writer, then online; readers is never held
// with another.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/folder_locks.hpp"
#include "kesta/core/guarded.hpp"
#include "kesta/core/hashes.hpp"
#include "kesta/core/item_query.hpp"
#include "kesta/core/items.hpp"
#include "kesta/core/listing.hpp"
#include "kesta/core/records.hpp"
#include "kesta/core/sqlite.hpp"
#include "kesta/core/vfolders.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace kesta::json {
struct PaletteColor;
} // namespace kesta::json

namespace kesta::core {

struct VolumeProbe; // folders.hpp
struct ScanStats;     // scan.hpp
struct EnsuredSource; // scan.hpp
struct AutoImportSettings; // auto_import.hpp
struct DropPlan;           // drop_in.hpp
struct CopyReport;         // drop_in.hpp
struct TransferReport;     // transfer.hpp
struct NewBookmark;        // bookmark.hpp
struct AddedBookmark;      // bookmark.hpp
struct IptcTodo;           // iptc.hpp
struct XmpSettings;        // command_records.hpp
struct XmpWriteCounts;     // xmp_write.hpp
struct XmpSyncReport;      // xmp_sync.hpp
struct MergeReport;        // merge.hpp
struct MergePreview;       // merge.hpp
namespace other_scope {    // command_records.hpp
struct VFolder;
struct TagGroups;
struct Items;
} // namespace other_scope
using OtherLibraryScope = std::variant<other_scope::VFolder, other_scope::TagGroups, other_scope::Items>;

class Library {
    struct Private {};

public:
    // Idle reader connections kept for reuse; extras are closed as they come back.
    static constexpr std::size_t kMaxIdleReaders = 4;
    static constexpr int kBusyTimeoutMs = 10000;

    // Opens or creates the file at `path` and brings its schema to the current version. A file of
    // version 1 to 6 is first copied into a backup folder beside it; a newer file is refused
    // untouched. Volumes are not probed.
    static Result<std::shared_ptr<Library>, CoreError> open_deferred(const std::filesystem::path& path);

    Library(Private, std::filesystem::path path, std::string open_path, Connection writer, bool read_only);
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Runs `read` (a function of Connection& returning a Result<T, CoreError>) on an idle reader
    // connection, opening one when none is idle; the connection goes back to the pool afterwards,
    // also after a failure.
    template <class F>
    auto with_reader(F&& read) -> std::invoke_result_t<F, Connection&> {
        auto conn = take_reader();
        if (!conn)
            return fail(std::move(conn).error());
        struct Return {
            Library* lib;
            Connection* conn;
            ~Return() { lib->return_reader(std::move(*conn)); }
        } give_back{this, &*conn};
        return std::forward<F>(read)(*conn);
    }

    std::size_t idle_readers();

    // Item edits (edit.cpp and its neighbours): ratings, labels, texts, trash, comments, colours,
    // and the history their event rows make.
    Result<void, CoreError> set_rating(std::int64_t id, std::uint8_t rating);
    Result<std::uint64_t, CoreError> set_rating_many(std::span<const std::int64_t> ids, std::uint8_t rating);
    Result<void, CoreError> set_label(std::int64_t id, const std::optional<std::string>& label);
    Result<std::uint64_t, CoreError> set_label_many(std::span<const std::int64_t> ids,
                                                    const std::optional<std::string>& label);
    Result<void, CoreError> set_title(std::int64_t id, const std::optional<std::string>& title);
    Result<void, CoreError> set_item_field(std::int64_t id, ItemField field, std::string_view text);
    Result<void, CoreError> set_url(std::int64_t id, std::string_view link);
    Result<std::uint64_t, CoreError> set_trashed(std::span<const std::int64_t> ids, bool trashed);
    Result<std::int64_t, CoreError> add_comment(std::int64_t item_id, std::string_view text,
                                                std::optional<CommentRect> region);
    Result<std::vector<Comment>, CoreError> comments(std::int64_t item_id, bool local_only);
    Result<void, CoreError> update_comment(std::int64_t comment_id, std::string_view text,
                                           std::optional<CommentRect> region);
    Result<void, CoreError> delete_comment(std::int64_t comment_id);
    // The item a comment of any source belongs to; nothing when no comment has the id.
    Result<std::optional<std::int64_t>, CoreError> comment_item(std::int64_t comment_id);
    Result<void, CoreError> set_palette(std::int64_t id, std::span<const json::PaletteColor> palette);
    Result<void, CoreError> set_primary_color(std::int64_t id,
                                              std::optional<std::array<std::uint8_t, 3>> rgb);
    Result<std::vector<ItemEvent>, CoreError> item_events(std::int64_t id, std::int64_t limit);

    // Tags and tag groups (tags.hpp): tags are addressed by name, groups by id. Counts are of live
    // items; lists come in NOCASE name order, groups by sort_order then id.
    Result<std::vector<TagCount>, CoreError> tags();
    Result<std::vector<TagInfo>, CoreError> tag_infos();
    // Both answer the number of items that changed.
    Result<std::uint64_t, CoreError> add_tags(std::span<const std::int64_t> ids,
                                              std::span<const std::string> names);
    Result<std::uint64_t, CoreError> remove_tags(std::span<const std::int64_t> ids,
                                                 std::span<const std::string> names);
    Result<void, CoreError> delete_tag(std::string_view name);
    Result<void, CoreError> rename_tag(std::string_view from, std::string_view to);
    Result<void, CoreError> merge_tags(std::span<const std::string> sources, std::string_view target);
    Result<void, CoreError> set_tag_starred(std::span<const std::string> names, bool starred);
    Result<std::vector<TagGroup>, CoreError> tag_groups();
    Result<TagGroup, CoreError> create_tag_group(std::string_view name,
                                                 const std::optional<std::string>& color);
    Result<void, CoreError> delete_tag_group(std::int64_t id);
    Result<void, CoreError> rename_tag_group(std::int64_t id, std::string_view name);
    Result<void, CoreError> set_tag_group_color(std::int64_t id, const std::optional<std::string>& color);
    Result<void, CoreError> add_tags_to_group(std::int64_t id, std::span<const std::string> names);
    Result<void, CoreError> remove_tags_from_group(std::int64_t id, std::span<const std::string> names);

    // Items, item facts, lookup by path, source folders and volume status (items.hpp, folders.hpp).
    // Opens like open_deferred, then probes the volumes of the folders (init_volume_status) with
    // `probe`, or with the system's when none is given.
    static Result<std::shared_ptr<Library>, CoreError> open(const std::filesystem::path& path,
                                                            std::shared_ptr<const VolumeProbe> probe = nullptr);
    // Replaces the volume probe of this handle (the system's until then).
    void set_volume_probe(std::shared_ptr<const VolumeProbe> probe);
    std::shared_ptr<const VolumeProbe> volume_probe();
    // Any item, live or not; nothing when no row has the id.
    Result<std::optional<Item>, CoreError> item(std::int64_t id);
    // Live items of one folder or of all; limit and offset below 0 count as 0.
    Result<std::vector<Item>, CoreError> items(std::optional<std::int64_t> folder_id, SortKey sort, bool asc,
                                               std::int64_t offset, std::int64_t limit);
    Result<std::int64_t, CoreError> count_items(std::optional<std::int64_t> folder_id);
    // Sizes of all present files, trashed items and companions included.
    Result<std::int64_t, CoreError> total_bytes();
    // Live items whose searchable texts hold every word as a prefix, by name.
    Result<std::vector<Item>, CoreError> search(std::string_view text, std::int64_t limit);
    Result<std::vector<std::string>, CoreError> lenses();
    Result<std::vector<std::string>, CoreError> cameras();
    Result<void, CoreError> set_dimensions(std::int64_t id, std::uint32_t width, std::uint32_t height);
    Result<void, CoreError> set_media_meta(std::int64_t id, const MediaInfo& info);
    Result<void, CoreError> set_exif(std::int64_t id, const ExifFacts& exif);
    Result<void, CoreError> mark_exif_checked(std::int64_t id);
    Result<void, CoreError> mark_media_checked(std::int64_t id);
    // Items still waiting for a reading, local volumes before network ones, offline folders left out.
    Result<std::vector<WorkItem>, CoreError> items_needing_exif(std::int64_t limit);
    Result<std::vector<WorkItem>, CoreError> items_needing_media_meta(std::int64_t limit);
    // The item that catalogues the file at `path` (through links, in any normalization), present
    // before missing; nothing when no folder holds one.
    Result<std::optional<std::int64_t>, CoreError> find_item_by_path(const std::filesystem::path& path);
    // The folder at `path`, added when new; a folder already in the library is returned as it is.
    Result<Folder, CoreError> add_folder(const std::filesystem::path& path, std::string_view kind,
                                         std::optional<std::string_view> name = std::nullopt);
    Result<std::vector<Folder>, CoreError> folders();
    Result<std::optional<Folder>, CoreError> folder(std::int64_t id);
    void set_folder_online(std::int64_t id, bool is_online);
    bool folder_online(std::int64_t id); // true for a folder not seen yet
    Result<void, CoreError> init_volume_status();
    // Probes every folder; the folders whose online flag changed, by id.
    Result<std::vector<Folder>, CoreError> refresh_volume_status();
    Guarded<std::shared_ptr<const VolumeProbe>> probe; // null: the system's

    const std::filesystem::path path; // as given to the opening
    Guarded<Connection> writer;
    Guarded<std::vector<Connection>> readers;
    std::mutex folder_ops_lock;
    std::mutex xmp_lock; // held for a whole write_xmp_inner
    Guarded<std::unordered_map<std::int64_t, bool>> online;
    const bool read_only;

    // Library documents (quick_hash_lookup.cpp): the first (item id, file path) whose file has the
    // quick hash `hash`, in the caller's order; files that cannot be hashed are skipped.
    using QuickHashCandidate = std::pair<std::int64_t, std::filesystem::path>;
    static std::optional<QuickHashCandidate>
    find_by_quick_hash(std::span<const QuickHashCandidate> candidates, std::string_view hash);

    // Query builder, smart rules and folder locks (query.hpp, smart_compile.hpp, folder_locks.hpp).
    // Whose view of the lock flags this handle takes: the stored flags when opened for writing (the
    // running application), every lock closed when opened read-only (another process).
    LockView lock_view() const;
    // Live items the rules select, leaving out closed folder locks as the item queries do; an invalid
    // tree fails before any read.
    Result<std::int64_t, CoreError> count_smart_rules(const SmartNode& rules);
    Result<std::vector<VFolderLock>, CoreError> vfolder_locks();
    Result<std::optional<std::string>, CoreError> vfolder_lock_hash(std::int64_t vfolder_id);
    // Sets or replaces a folder's lock, closed; `hash` must be an Argon2 PHC string.
    Result<void, CoreError> set_vfolder_lock(std::int64_t vfolder_id, std::string_view hash,
                                             std::string_view hint);
    Result<void, CoreError> remove_vfolder_lock(std::int64_t vfolder_id);
    Result<void, CoreError> set_vfolder_unlocked(std::int64_t vfolder_id, bool unlocked);
    // Closes every lock; the application runs it when it opens a library and when it exits.
    Result<void, CoreError> reset_vfolder_unlocks();
    Result<bool, CoreError> item_locked(std::int64_t item_id);
    // The ids outside closed folders, in their order, duplicates kept.
    Result<std::vector<std::int64_t>, CoreError> without_locked(std::span<const std::int64_t> ids);

    // Content hashes, perceptual hashes and purge (hashes.hpp). Id lists of the perceptual-hash
    // reads restrict them to those items; none means every item, an empty list none.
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

    // Listing, counting, item detail, facets, the directory tree and folder removal (listing.hpp).
    // Reads run on one pooled reader each; list, count and ids of one query agree on the items and
    // their order while the library does not change.
    // One page in the query's order; a limit below 1 gives an empty page, an offset below 0 reads
    // from the start.
    Result<std::vector<Item>, CoreError> query_items(const ItemQuery& query, std::int64_t offset,
                                                     std::int64_t limit);
    Result<std::int64_t, CoreError> count_query(const ItemQuery& query);
    // Every matching id in the query's order; InvalidArgument when more than kMaxQueryIds match.
    Result<std::vector<std::int64_t>, CoreError> query_ids(const ItemQuery& query);
    // Any item, locked or not: callers that must hide locked items ask item_locked first.
    Result<std::optional<ItemDetail>, CoreError> item_detail(std::int64_t id);
    // The values of one facet under the query's other conditions, by count then key bytes.
    Result<std::vector<FacetCount>, CoreError> filter_counts(const ItemQuery& query, Facet facet);
    Result<SidebarCounts, CoreError> sidebar_counts();
    // Built from the folder's live items alone; the disk is not read.
    Result<DirNode, CoreError> dir_tree(std::int64_t folder_id);
    // Forgets a folder with its items and everything attached to them, in one transaction.
    Result<void, CoreError> remove_folder(std::int64_t folder_id);
    // (old, new) pairs applied in order in one transaction, each seeing the ones before; the number
    // that changed a tag. An empty new name refuses the whole list before anything is written.
    Result<std::uint64_t, CoreError>
    rename_tags_bulk(std::span<const std::pair<std::string, std::string>> renames);
    Result<void, CoreError> touch_viewed(std::int64_t id);

    // Smart folders, virtual folders, Quick Access and smart-folder icons (vfolders.hpp).
    // Smart folders: the whole tree, top level first, then by parent id, each level by sort_order
    // and id; every smart folder with its item count.
    Result<std::vector<SmartFolder>, CoreError> smart_folders();
    Result<SmartFolder, CoreError> create_smart_folder(std::optional<std::int64_t> parent_id,
                                                       std::string_view name, bool is_group,
                                                       const std::optional<SmartNode>& rules);
    // Neither a name nor rules only checks that the folder exists.
    Result<void, CoreError> update_smart_folder(std::int64_t id, const std::optional<std::string>& name,
                                                const std::optional<SmartNode>& rules);
    // Index clamped to the new siblings; they are renumbered 0, 1, 2 ...
    Result<void, CoreError> move_smart_folder(std::int64_t id, std::optional<std::int64_t> parent_id,
                                              std::int64_t index);
    Result<void, CoreError> delete_smart_folder(std::int64_t id);

    // Virtual folders: every folder with its count, members of the `excluded` folders counted
    // nowhere; same order as smart_folders.
    Result<std::vector<VFolder>, CoreError> vfolders_outside(std::span<const std::int64_t> excluded);
    Result<VFolder, CoreError> create_vfolder(std::optional<std::int64_t> parent_id, std::string_view name);
    Result<void, CoreError> rename_vfolder(std::int64_t id, std::string_view name);
    Result<void, CoreError> move_vfolder(std::int64_t id, std::optional<std::int64_t> parent_id,
                                         std::int64_t index);
    // Orders the children of `parent_id` (the top level when none) by name, and every level below
    // when `recursive`.
    Result<void, CoreError> sort_vfolders(std::optional<std::int64_t> parent_id, bool recursive,
                                          bool ascending);
    // Copies the folder's subtree (structure and properties, no members) right after it.
    Result<VFolder, CoreError> duplicate_vfolder(std::int64_t id);
    Result<void, CoreError> delete_vfolder(std::int64_t id);
    // Adds or removes items; the number of items whose membership changed.
    Result<std::uint64_t, CoreError> change_vfolder_items(std::int64_t id,
                                                          std::span<const std::int64_t> item_ids, bool add);
    Result<void, CoreError> set_vfolder_props(std::int64_t id, const VFolderProps& props);

    // Quick Access, in display order; entries whose folder is gone are not listed.
    Result<std::vector<QuickAccessEntry>, CoreError> quick_access();
    Result<void, CoreError> set_quick_access(std::string_view kind, std::span<const std::int64_t> ids,
                                             bool on);
    // The named entries first in the given order, every other entry behind them in its old order.
    Result<void, CoreError> reorder_quick_access(std::span<const QuickAccessKey> keys);

    // Smart-folder icons: the stored map (may name deleted folders); an unreadable setting is empty.
    Result<json::IconMap, CoreError> smart_folder_icons();
    // Sets (1 to 64 characters) or clears one icon and drops the ids of deleted smart folders.
    Result<void, CoreError> set_smart_folder_icon(std::int64_t id, const std::optional<std::string>& icon);

    // Scanning, companion pairing and importing files (scan.hpp).
    // Walks the folder and brings its items in step with the files: inserts, updates, follows
    // renames, revives and marks missing; never deletes a row nor touches ratings, labels, texts
    // or tags. Walks without a lock, then holds the folder-operation lock from its first read of
    // the folder's items to its end; writes in chunks of kScanChunk.
    Result<ScanStats, CoreError> scan_folder(std::int64_t folder_id,
                                             const std::function<void(std::uint64_t)>& progress = {});
    // Re-derives which mov video of the folder is the companion of which HEIF or JPEG still and
    // writes only what changed.
    Result<void, CoreError> link_companions(std::int64_t folder_id);
    // Makes the file (inside a source folder) an item, or brings its item up to date.
    Result<Item, CoreError> import_file(const std::filesystem::path& path);
    // Each path in turn; failures are logged and skipped. Ids once each, in order of appearance.
    std::vector<std::int64_t> import_files(std::span<const std::filesystem::path> paths);
    // The source folder that covers the directory, added as a new folder when none does.
    Result<EnsuredSource, CoreError> ensure_source(const std::filesystem::path& dir);

    // XMP sidecars (xmp_write.hpp, xmp_sync.hpp).
    // The two switches: read on and write off until stored; both rows stored in one transaction.
    Result<XmpSettings, CoreError> xmp_settings();
    Result<void, CoreError> set_xmp_settings(const XmpSettings& settings);
    // Sidecars written for the ids; 0 without reading anything else when the list is empty or
    // writing is off.
    Result<std::uint64_t, CoreError> write_xmp_for(std::span<const std::int64_t> ids);
    // Writes the sidecars of the items whatever the switches say (callers ask first) and records
    // their times. Holds xmp_lock throughout; fails before any file is touched when the items
    // cannot be read, and after the files were written when their times cannot be stored.
    Result<XmpWriteCounts, CoreError> write_xmp_inner(std::span<const std::int64_t> ids);
    // The folder sync of the whole folder under folder_ops_lock.
    Result<XmpSyncReport, CoreError> sync_xmp_folder(std::int64_t folder_id);
    // Item id -> newest "local" edit of its rating, label or tags, for the folder's items.
    Result<void, CoreError> local_edit_times(std::int64_t folder_id,
                                             std::unordered_map<std::int64_t, std::int64_t>& out);

    // Automatic import settings (auto_import.hpp).
    // The three settings; absent keys read as their defaults. The write changes all three in one
    // transaction or none.
    Result<AutoImportSettings, CoreError> auto_import_settings();
    Result<void, CoreError> set_auto_import_settings(const AutoImportSettings& settings);

    // Dropped files and copies into the library (drop_in.hpp). Fails only when the folder list
    // cannot be read; the budget bounds the count of the first new file's folder.
    Result<DropPlan, CoreError> classify_drop(std::span<const std::filesystem::path> paths,
                                              std::chrono::milliseconds budget);
    // Copies into `dest` (inside an online ordinary source folder) what the library does not hold
    // yet, under free names, and imports the copies; per-file failures land in the report.
    Result<CopyReport, CoreError> copy_into(const std::filesystem::path& dest,
                                            std::span<const std::filesystem::path> paths,
                                            const std::function<void(std::uint64_t, std::uint64_t)>& progress);
    // Moves (with `trash`, which sends one file to the system trash) or copies the items with the
    // other files of their shots into `dest`, inside an online ordinary source folder; per-item
    // failures land in the report (transfer.hpp).
    Result<TransferReport, CoreError>
    transfer_items(const std::filesystem::path& dest, std::span<const std::int64_t> ids,
                   const std::function<Result<void, IoError>(const std::filesystem::path&)>& trash,
                   const std::function<void(std::uint64_t, std::uint64_t)>& progress);
    // A live item other than the file's own with this web address, else with the same quick hash.
    Result<std::optional<std::int64_t>, CoreError> find_existing_copy(const std::filesystem::path& path,
                                                                      std::string_view url);

    // Bookmarks (bookmark.hpp): internet-shortcut files in the folder of kind "bookmarks".
    Result<AddedBookmark, CoreError> add_bookmark(const std::filesystem::path& default_folder,
                                                  const NewBookmark& bookmark);
    Result<std::optional<std::int64_t>, CoreError> find_bookmark(std::string_view url);
    Result<std::optional<Folder>, CoreError> bookmark_folder();
    Result<Folder, CoreError> ensure_bookmark_folder(const std::filesystem::path& default_folder);
    // Held from the lookup of a URL to the storing of its item, so one URL makes one bookmark.
    std::mutex bookmark_lock;

    // Embedded keywords to tags (iptc.hpp). An item waits when it has no queue row and was added at
    // or after `since_ms`, or when it was put back; items of offline folders, missing and trashed
    // items are not listed. In id order; a negative limit lists nothing.
    Result<std::vector<IptcTodo>, CoreError> iptc_todo(std::int64_t since_ms, std::int64_t limit);
    // Reads the file's keywords, adds them as tags with the thread's actor, marks the item done and
    // answers the kept keywords. A file that cannot be read has none and is marked done all the
    // same; a failure to add the tags leaves the item waiting.
    Result<std::vector<std::string>, CoreError> iptc_apply(std::int64_t id, const std::filesystem::path& path);
    Result<void, CoreError> iptc_mark_done(std::int64_t id);
    // All or nothing; an id that names no item writes nothing.
    Result<void, CoreError> iptc_requeue(std::span<const std::int64_t> ids);

    // Library merge (merge.hpp). Brings another library file's catalogue into this one after a
    // backup beside this file; progress gets (done, total) item rows, on the calling thread. The
    // clock names the backup (kesta::now_ms when none).
    Result<MergeReport, CoreError> merge_library(std::string_view path,
                                                 const std::function<void(std::uint64_t, std::uint64_t)>& progress,
                                                 const std::function<std::int64_t()>& clock = {});
    // The other file's folders, virtual folders and items counted; writes nothing.
    Result<MergePreview, CoreError> merge_preview(std::string_view path);

    // Adds the scope's part of this library to the library file at `target` through a pruned
    // temporary copy merged into it (other_library.hpp). This library is only read.
    Result<MergeReport, CoreError> add_to_other_library(const std::filesystem::path& target,
                                                        const OtherLibraryScope& scope);

private:
    Result<Connection, CoreError> take_reader();
    void return_reader(Connection conn);

    std::string open_path_; // canonical absolute path every connection opens
};

// Registers the SQL function vfold(text) (fold_vietnamese; NULL gives ''; other types fail).
Result<void, CoreError> register_vfold(Connection& conn);

// Copies the database with VACUUM INTO into a new folder beside it named
// backup-{label}-{YYYY-MM-DD}[-n] (UTC date); returns that folder.
Result<std::filesystem::path, CoreError> backup_db(Connection& conn, const std::filesystem::path& db_path,
                                                   std::string_view label);

} // namespace kesta::core
