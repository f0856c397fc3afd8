/*
 * Turns library ids into pins: items_on_disk finds the records and their files, choose picks each
 * source and size, and the result keeps the order found.
 */
#include "pin/pin.hpp"

#include "desktop/items_on_disk.hpp"

#include <utility>

namespace kesta::app::pin {

Result<std::vector<Pin>, std::string> lookup(core::Library& lib, std::span<const std::int64_t> ids) {
    auto found = items_on_disk(lib, ids);
    if (!found)
        return fail(std::move(found.error()));
    std::vector<Pin> out;
    for (auto& [it, size, mtime_ms] : *found) {
        auto choice = choose(it.path, size, it.width, it.height);
        Pin pin;
        pin.source = std::move(choice.source);
        pin.path = it.path;
        pin.name = shown_name(it);
        // Size and time are kept because serve_pin hands both to the preview cache with the path.
        pin.size = size;
        pin.mtime_ms = mtime_ms;
        pin.width = choice.width;
        pin.height = choice.height;
        pin.orientation = choice.orientation;
        pin.item_id = it.id;
        out.push_back(std::move(pin));
    }
    return out;
}

} // namespace kesta::app::pin
