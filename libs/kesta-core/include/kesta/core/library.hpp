#pragma once
// The handle of one open library file with every area it owns. Shared by reference counting
// between threads; every operation is safe from any thread. The handle is declared in
// library_core.hpp and its operations by area in library/*.hpp; this header gathers them all for the
// code that opens a library. Code handed an open library includes library_core.hpp and the headers
// of the areas it calls.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library/auto_import.hpp"
#include "kesta/core/library/cull.hpp"
#include "kesta/core/library/dorsk.hpp"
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

// Registers the SQL function vfold(text) (fold_vietnamese; NULL gives ''; other types fail).
Result<void, CoreError> register_vfold(Connection& conn);

// Copies the database with VACUUM INTO into a new folder beside it named
// backup-{label}-{YYYY-MM-DD}[-n] (UTC date); returns that folder.
Result<std::filesystem::path, CoreError> backup_db(Connection& conn, const std::filesystem::path& db_path,
                                                   std::string_view label);

} // namespace kesta::core
