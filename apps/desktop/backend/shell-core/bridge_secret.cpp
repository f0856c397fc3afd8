/*
 * Makes a random hex secret and compares a presented text with it.
 */
#include "shell-core/bridge_secret.hpp"

#include "kesta/base/random.hpp"

namespace kesta::app {

Result<BridgeSecret, std::error_code> BridgeSecret::generate() {
    auto text = random_hex(32);
    if (!text)
        return fail(text.error());
    return BridgeSecret(std::move(*text));
}

bool BridgeSecret::matches(std::string_view presented) const {
    if (presented.size() != text_.size())
        return false;
    // Differences gather in diff without an early exit, so timing does not tell where the first
    // one lies.
    unsigned char diff = 0;
    for (std::size_t i = 0; i < text_.size(); ++i)
        diff |= static_cast<unsigned char>(text_[i] ^ presented[i]);
    return diff == 0;
}

} // namespace kesta::app
