// Read-back of sidecar metadata after scans and imports. The rules that apply ratings, labels and
// keywords (and the "xmp_read" switch) come with the sidecar synchronisation; until then nothing is
// read back, so scans and imports never change what the user set.
#include "kesta/core/xmp_sync.hpp"

namespace kesta::core::xmp {

Result<void, CoreError> sync_folder(Library&, std::int64_t, const std::optional<std::vector<std::int64_t>>&) {
    return {};
}

void sync_item_xmp(Library&, std::int64_t, std::int64_t) {}

} // namespace kesta::core::xmp
