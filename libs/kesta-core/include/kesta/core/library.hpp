#pragma once
// The handle of one open library file. Shared by reference counting between threads; every
// operation is safe from any thread. The operations are declared by area in library/*.hpp over
// the shared core of library_core.hpp (connections, locks, online flags); this header gathers them.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library/auto_import.hpp"
#include "kesta/core/library/drop.hpp"
#include "kesta/core/library/edits.hpp"
#include "kesta/core/library/folders.hpp"
#include "kesta/core/library/groups.hpp"
#include "kesta/core/library/hashes.hpp"
#include "kesta/core/library/icons.hpp"
#include "kesta/core/library/iptc.hpp"
#include "kesta/core/library/items.hpp"
#include "kesta/core/library/listing.hpp"
#include "kesta/core/library/locks.hpp"
#include "kesta/core/library/merge.hpp"
#include "kesta/core/library/quick_access.hpp"
#include "kesta/core/library/scan.hpp"
#include "kesta/core/library/tags.hpp"
#include "kesta/core/library/vfolders.hpp"
#include "kesta/core/library/xmp.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/sqlite.hpp"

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

namespace kesta::core {

class Library final : public EditOps,
                      public TagOps,
                      public GroupOps,
                      public ItemOps,
                      public FolderOps,
                      public LockOps,
                      public HashOps,
                      public ListingOps,
                      public VFolderOps,
                      public QuickAccessOps,
                      public IconOps,
                      public ScanOps,
                      public AutoImportOps,
                      public XmpOps,
                      public DropOps,
                      public IptcOps,
                      public MergeOps {
    struct Private {};

public:
    // Opens or creates the file at `path` and brings its schema to the current version. A file of
    // version 1 to 6 is first copied into a backup folder beside it; a newer file is refused
    // untouched. Volumes are not probed.
    static Result<std::shared_ptr<Library>, CoreError> open_deferred(const std::filesystem::path& path);
    // Opens like open_deferred, then probes the volumes of the folders (init_volume_status) with
    // `probe`, or with the system's when none is given.
    static Result<std::shared_ptr<Library>, CoreError> open(const std::filesystem::path& path,
                                                            std::shared_ptr<const VolumeProbe> probe = nullptr);

    Library(Private, std::filesystem::path path, std::string open_path, Connection writer, bool read_only);

private:
    Library& library() override { return *this; }
};

// Registers the SQL function vfold(text) (fold_vietnamese; NULL gives ''; other types fail).
Result<void, CoreError> register_vfold(Connection& conn);

// Copies the database with VACUUM INTO into a new folder beside it named
// backup-{label}-{YYYY-MM-DD}[-n] (UTC date); returns that folder.
Result<std::filesystem::path, CoreError> backup_db(Connection& conn, const std::filesystem::path& db_path,
                                                   std::string_view label);

} // namespace kesta::core
