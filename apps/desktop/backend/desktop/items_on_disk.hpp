#pragma once
// The items a window is asked to show from the chosen ids: the pin windows and the Pinterest side
// list only pictures the library holds, outside closed folder locks, whose files are there now.
#include "kesta/base/result.hpp"
#include "kesta/core/records.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kesta::core {
class Library;
}

namespace kesta::app {

// One item with what its file's status said when it was looked up.
struct ItemOnDisk {
    core::Item item;
    std::uint64_t size = 0;
    std::int64_t mtime_ms = 0; // 0 for a time before the epoch
};

// The items of the ids in their order: unknown and locked items and files that are missing or no
// regular file are skipped; a database failure is the answer.
Result<std::vector<ItemOnDisk>, std::string> items_on_disk(core::Library& lib,
                                                           std::span<const std::int64_t> ids);

// The title as stored, untrimmed, when it shows anything; else the file's name.
std::string shown_name(const core::Item& item);

} // namespace kesta::app
