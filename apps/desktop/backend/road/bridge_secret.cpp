/*
 * Draws a web view's secret and checks what a message presents against it; a failed draw yields
 * the error and no secret.
 */
#include "road/bridge_secret.hpp"

#include "kesta/base/constant_time.hpp"
#include "kesta/base/random.hpp"

namespace kesta::app {

Result<BridgeSecret, std::error_code> BridgeSecret::generate() {
    auto text = random_hex(32);
    if (!text)
        return fail(text.error());
    return BridgeSecret(std::move(*text));
}

bool BridgeSecret::matches(std::string_view presented) const {
    return constant_time_equal(text_, presented);
}

} // namespace kesta::app
