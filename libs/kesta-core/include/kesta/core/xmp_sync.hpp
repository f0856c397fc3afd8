#pragma once
// Reading newer sidecar metadata back into the library after a scan or an import. The folder scan
// and import_file call these; the rules that apply ratings, labels and keywords belong to the
// sidecar synchronisation, which replaces the bodies. Until then, and whenever the library's
// "xmp_read" setting is off, they change nothing.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"

#include <cstdint>
#include <optional>
#include <vector>

namespace kesta::core {
class Library;
} // namespace kesta::core

namespace kesta::core::xmp {

// The folder's present items, or only `ids`. Called with the folder-operation lock held.
Result<void, CoreError> sync_folder(Library& lib, std::int64_t folder_id,
                                    const std::optional<std::vector<std::int64_t>>& ids);

// One item; failures are logged ("xmp sync item {}: {}", target "kesta_core::xmp"), never returned.
void sync_item_xmp(Library& lib, std::int64_t folder_id, std::int64_t item_id);

} // namespace kesta::core::xmp
