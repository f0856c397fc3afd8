#pragma once
// Moving or copying library items into a folder of one of the library's own source folders,
// together with the other files of each item's shot (the paired picture or movie, sidecars and
// editor settings). Files are written under hidden temporary names, placed without replacing
// anything and verified byte for byte before any source goes to the trash; a moved item keeps its
// row. DropOps::transfer_items (library/drop.hpp) is the entry; these are its parts.
#include "kesta/base/json.hpp"
#include "kesta/base/result.hpp"
#include "kesta/core/drop_in.hpp"
#include "kesta/core/error.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core {

class Library;

// What went wrong with a transfer or one of its items, where the page words it itself: the
// destination is gone, read-only, refused or full; a source stayed out of the trash, a copy read
// back different, an imported item cannot be moved. Other failures have none and show their text.
enum class TransferErrorKind { Offline, ReadOnly, Denied, Full, TrashFailed, VerifyFailed, ImportOnly };

// The kind of an OS error number of the destination's I/O; none for the others.
std::optional<TransferErrorKind> transfer_error_kind(const IoError& e);

// A failure of the transfer itself, with its kind where it has one.
struct TransferError {
    CoreError error;
    std::optional<TransferErrorKind> kind;

    // An I/O error takes its kind from its error number.
    TransferError(CoreError e);
    TransferError(CoreError e, std::optional<TransferErrorKind> k) : error(std::move(e)), kind(k) {}
    std::string text() const { return error.text(); }
    friend bool operator==(const TransferError&, const TransferError&) = default;
};

struct TransferReport {
    std::uint32_t done = 0;
    std::uint32_t files = 0;
    std::uint64_t bytes = 0;
    std::uint32_t skipped = 0;
    std::uint32_t same_folder = 0;
    std::vector<std::string> errors;
    // Beside `errors`, one for each (left out of the answer when there are no errors).
    std::vector<std::optional<TransferErrorKind>> error_kinds;
    void add_error(std::string text, std::optional<TransferErrorKind> kind) {
        errors.push_back(std::move(text));
        error_kinds.push_back(kind);
    }
    friend bool operator==(const TransferReport&, const TransferReport&) = default;
};

// Moves one file to the system trash; the caller's (the application hands in its own).
using TrashOp = std::function<Result<void, IoError>(const std::filesystem::path&)>;
// (handled, total) after every requested id.
using TransferProgress = std::function<void(std::uint64_t, std::uint64_t)>;

namespace transfer {

// One file of an item's shot and where it travels.
struct Part {
    std::filesystem::path src;
    std::string subdir;  // below the destination; empty for files placed directly in it
    std::string suffix;  // what follows the shot's base name, as ".CR3" or ".CR3.xmp"
    bool media = false;  // the item's own file or another picture or movie of its shot
    bool shared = false; // may belong to another shot too: copied, never trashed
    friend bool operator==(const Part&, const Part&) = default;
};

struct Shot {
    std::string stem;
    std::vector<Part> parts; // the item's own file first
};

struct ListedFile {
    std::string name;
    std::filesystem::path path;
    friend bool operator==(const ListedFile&, const ListedFile&) = default;
};

struct DestFolder {
    std::string path;
    std::int64_t id = 0;
    bool network = false;
};

enum class Outcome { Transferred, Skipped };

// The position of the first file whose extension, lower-cased, is "mov".
std::optional<std::size_t> position_of_mov(std::span<const ListedFile> files);

// Regular files of `dir` by the entry's own type (links not followed) whose names are UTF-8 and do
// not begin with "."; entries that cannot be typed are left out. In the listing's own order.
Result<std::vector<ListedFile>, IoError> list_files(const std::filesystem::path& dir);

// The entries with a media extension whose stem has the name key of `stem`, in listing order.
std::vector<ListedFile> same_stem_media(std::span<const ListedFile> listing, std::string_view stem);

// Same size and same bytes; reads 1 MiB at a time. A second file that ends early fails with
// "failed to fill whole buffer".
Result<bool, IoError> files_equal(const std::filesystem::path& a, const std::filesystem::path& b);

// The item's file, the other media files of its shot, its sidecars and its editor settings, with
// the stem from which the destination base names are made. Reads folders only.
Result<Shot, IoError> collect_parts(const std::filesystem::path& item_file);

// The online ordinary source folder that holds `path` by whole components; the deepest wins.
Result<DestFolder, CoreError> destination_folder(Library& lib, std::string_view path);

// Points the item's row at `placed` inside the destination folder, in one transaction.
Result<void, CoreError> relocate_item(Library& lib, std::int64_t item_id, const std::filesystem::path& placed,
                                      std::int64_t folder_id, std::string_view folder_path, bool network);

// Source paths written in this call, compared component by component.
class PathSet {
public:
    void insert(const std::filesystem::path& p);
    bool contains(const std::filesystem::path& p) const;

private:
    std::set<std::string> keys_;
};

// Writes one item's shot into `dest` (canonical) and moves the sources to the trash when `trash`
// is given. `ops` places finished copies; tests replace it to plant a file at the last moment.
Result<Outcome, TransferError> transfer_one(Library& lib, const Shot& shot, const std::filesystem::path& dest,
                                            const TrashOp& trash, TransferReport& report,
                                            PathSet& transferred,
                                            const PublishOps& ops = PublishOps::system());

// DropOps::transfer_items with its placement calls.
Result<TransferReport, TransferError>
transfer_items_with(Library& lib, const std::filesystem::path& dest, std::span<const std::int64_t> ids,
                    const TrashOp& trash, const TransferProgress& progress, const PublishOps& ops);

} // namespace transfer
} // namespace kesta::core

template <>
struct kesta::json::Enum<kesta::core::TransferErrorKind> {
    using E = kesta::core::TransferErrorKind;
    static constexpr std::string_view name = "TransferErrorKind";
    static constexpr auto variants = names<E>({{E::Offline, "offline"},
                                               {E::ReadOnly, "readOnly"},
                                               {E::Denied, "denied"},
                                               {E::Full, "full"},
                                               {E::TrashFailed, "trashFailed"},
                                               {E::VerifyFailed, "verifyFailed"},
                                               {E::ImportOnly, "importOnly"}});
};

template <>
struct kesta::json::Record<kesta::core::TransferReport> {
    using T = kesta::core::TransferReport;
    static constexpr std::string_view name = "TransferReport";
    static constexpr auto fields = StaticList{
        req("done", &T::done),
        req("files", &T::files),
        req("bytes", &T::bytes),
        req("skipped", &T::skipped),
        req("sameFolder", &T::same_folder),
        req("errors", &T::errors),
        dflt("errorKinds", &T::error_kinds).omit_empty(),
    };
};
