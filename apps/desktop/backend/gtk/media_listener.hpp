#pragma once
// The loopback listener that serves the "media" scheme to <video>, <audio> and font loads of the
// GTK shell's pages: GET|HEAD /m/<token>/<rest> on 127.0.0.1, one random token per web view, the
// Host header checked against DNS rebinding. The answer is the media scheme's, Range included.
#include "kesta/base/result.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace kesta::app {
class SchemeRouter;
}

namespace kesta::app::gtk {

class MediaListener {
public:
    MediaListener();
    ~MediaListener();
    MediaListener(const MediaListener&) = delete;
    MediaListener& operator=(const MediaListener&) = delete;

    // Binds 127.0.0.1 on a free port and serves on a thread of its own.
    Result<std::uint16_t, std::string> start();
    void stop();
    // Requests are answered 503 until a router is set.
    void set_router(SchemeRouter* router);

    // A new token for the web view `label`; its base address ends with "/".
    std::string add_view(std::string_view label);
    void remove_view(std::string_view token);
    std::string base_of(std::string_view token) const;
    std::string origin() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace kesta::app::gtk
