#include "shell-core/bridge_secret.hpp"

#include <sys/random.h>

#include <array>
#include <cerrno>

namespace kesta::app {

Result<BridgeSecret, std::error_code> BridgeSecret::generate() {
    std::array<unsigned char, 32> bytes{};
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return fail(last_os_error());
        }
        got += static_cast<std::size_t>(n);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (unsigned char b : bytes) {
        text.push_back(hex[b >> 4]);
        text.push_back(hex[b & 0xF]);
    }
    return BridgeSecret(std::move(text));
}

bool BridgeSecret::matches(std::string_view presented) const {
    if (presented.size() != text_.size())
        return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < text_.size(); ++i)
        diff |= static_cast<unsigned char>(text_[i] ^ presented[i]);
    return diff == 0;
}

} // namespace kesta::app
