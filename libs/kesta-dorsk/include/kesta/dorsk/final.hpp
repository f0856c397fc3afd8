#pragma once
// Finished photos of a Dorsk album: the delivery folders found near the album's photo files, the
// naming rules by which a final is matched to the photo it was made from, and the records of the
// scan of those folders. The scan and the other operations on the library are store.hpp's; these
// are their pieces that need no library handle.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/scan.hpp"
#include "kesta/core/sqlite.hpp"

#include <compare>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core::dorsk_final {

// One place of an album photo on disk: the photo's own file or one of its twins. `item_id` is the
// album photo's own item on the twins' rows too.
struct PhotoFile {
    std::int64_t photo_id = 0;
    std::optional<std::int64_t> item_id;
    std::int64_t folder_id = 0;
    std::string folder_path;
    std::string rel_path;
    std::string name;
    friend bool operator==(const PhotoFile&, const PhotoFile&) = default;
};

// One delivery folder: its source folder, its path inside it ("/" between the parts added here)
// and its absolute path. Ordered by folder, rel_dir bytes, then path component by component.
struct Root {
    std::int64_t folder_id = 0;
    std::string rel_dir;
    std::filesystem::path path;
    friend bool operator==(const Root&, const Root&) = default;
    friend std::strong_ordering operator<=>(const Root& a, const Root& b);
};

// An item below a delivery folder, as the scan reads it.
struct FinalRow {
    std::int64_t id = 0;
    std::string rel_path;
    std::string name;
    std::int64_t size = 0;
    std::int64_t mtime_ms = 0;
    std::optional<std::string> quick_hash;
};

// What was last sent for one (rel_dir, file key) of an album.
struct Sent {
    std::int64_t version = 0;
    std::optional<std::string> sent_hash;
};

enum class FinalFileState { New, Changed, Unchanged, Settling, Unavailable };

struct FinalFile {
    std::int64_t item_id = 0;
    std::string name;
    std::string path;    // as text, invalid UTF-8 as U+FFFD
    std::string rel_dir; // inside the delivery folder, "/" separated; "" directly in it
    std::optional<std::int64_t> photo_id;
    std::optional<std::int64_t> source_item_id;
    std::vector<std::int64_t> candidates; // every photo of the base name, when the match was ambiguous
    std::optional<std::string> hash;
    std::int64_t sent_version = 0;
    FinalFileState state = FinalFileState::Unavailable;
    friend bool operator==(const FinalFile&, const FinalFile&) = default;
};

struct FinalScan {
    std::int64_t album_id = 0;
    std::vector<std::string> roots; // absolute paths as text, in root order
    std::vector<FinalFile> files;
    std::uint64_t new_count = 0;
    std::uint64_t changed_count = 0;
    std::uint64_t settling_count = 0;
};

// Files modified less than this before the scan may still be being written.
inline constexpr std::int64_t kSettleMs = 3000;

// The album's photos and twins where they lie, one statement with the album bound once.
Result<std::vector<PhotoFile>, CoreError> photo_files(Connection& conn, std::int64_t album_id);
Result<PhotoFile, CoreError> photo_file_rows(const Statement& row);
// The items below a delivery folder: bind the folder id and like_escape(rel_dir) + "/%".
extern const std::string_view kFinalRowsQuery;
Result<FinalRow, CoreError> final_rows(const Statement& row);

// The nearest delivery folder on the way up from each place to the top of its source folder. Each
// directory is read at most once per call; symbolic links are never delivery folders; unreadable
// directories and entries are passed over.
std::vector<Root> find_roots(std::span<const PhotoFile> places, std::string_view final_dir_name,
                             const WalkFs& fs = WalkFs::system());

// The text before the last "/" or "\" ("" when there is none or it is the first character); none
// for an empty path.
std::optional<std::string_view> parent_rel_dir(std::string_view rel_path);
// Whether a directory piece of the path (its file name left out) names a delivery folder: files
// there are finals, never the photos finals are made from.
bool in_delivery_folder(std::string_view rel_path, std::string_view final_dir_name);
// Folded, split at White_Space, "-" and "_", joined with one space.
std::string name_words(std::string_view text);
// Same words as `final_dir_name`, which must have some.
bool final_dir_matches(std::string_view name, std::string_view final_dir_name);
// The base that a final and its source photo share: the stem folded, without the editors'
// "-edit", "_edit", " copy", "_hoanthien", "-hoanthien" and "-1".."-9" endings.
std::string final_base_name(std::string_view name);
// The key of a final's record: its stem trimmed and folded (the whole name when the stem is not
// UTF-8), so names differing in extension, case or diacritics share one record.
std::string final_file_key(std::string_view name);
// For LIKE with "\" as the escape character: "\" doubled first, then "\%" and "\_".
std::string like_escape(std::string_view text);
std::map<std::string, std::uint64_t> final_counts_by_dir(std::span<const FinalFile> files);

} // namespace kesta::core::dorsk_final
