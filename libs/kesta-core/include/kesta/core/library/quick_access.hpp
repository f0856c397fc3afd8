#pragma once
// Quick Access.
#include "kesta/base/result.hpp"
#include "kesta/core/error.hpp"
#include "kesta/core/library_core.hpp"
#include "kesta/core/vfolders.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kesta::core {

class QuickAccessOps final : public LibraryArea {
public:
    // Quick Access, in display order; entries whose folder is gone are not listed.
    Result<std::vector<QuickAccessEntry>, CoreError> quick_access();
    Result<void, CoreError> set_quick_access(std::string_view kind, std::span<const std::int64_t> ids,
                                             bool on);
    // The named entries first in the given order, every other entry behind them in its old order.
    Result<void, CoreError> reorder_quick_access(std::span<const QuickAccessKey> keys);

private:
    friend class Library; // builds one per library
    explicit QuickAccessOps(LibraryCore& core) : LibraryArea(core) {}
};

} // namespace kesta::core
