#pragma once
// The per-web-view secret of the command bridge. The transport gives it only to the top frame of
// our own page (a user script injected into the top frame), and every message must carry it; a
// message without it (a sub-frame, a page from elsewhere) is treated as not of our origin, so
// the permission table refuses it.
#include "kesta/base/result.hpp"

#include <string>
#include <string_view>
#include <system_error>

namespace kesta::app {

class BridgeSecret {
public:
    // 32 random bytes from the kernel, as 64 lowercase hexadecimal digits.
    static Result<BridgeSecret, std::error_code> generate();

    const std::string& text() const { return text_; }
    // Compares in time independent of where the texts differ.
    bool matches(std::string_view presented) const;

private:
    explicit BridgeSecret(std::string text) : text_(std::move(text)) {}
    std::string text_;
};

} // namespace kesta::app
