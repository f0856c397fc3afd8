#pragma once
// The port serve mode listened on last time, kept in the state folder: the page's origin, and with
// it everything the page keeps in its storage, stays the same from one start to the next.
#include "kesta/base/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>

namespace kesta::app {

struct ServePort {
    std::uint16_t port = 0;
};

// $XDG_STATE_HOME/com.zelvik.kesta/serve-port.json; none without a home folder.
std::optional<std::filesystem::path> serve_port_file();

// The port kept in `file`; none when there is no file or it holds no usable port.
std::optional<std::uint16_t> remembered_port(const std::filesystem::path& file);

// Keeps `port` in `file` (written atomically); a failure is only worth a diagnostic line.
void remember_port(const std::filesystem::path& file, std::uint16_t port);

} // namespace kesta::app

template <>
struct kesta::json::Record<kesta::app::ServePort> {
    static constexpr std::string_view name = "ServePort";
    static constexpr auto fields = StaticList{req("port", &kesta::app::ServePort::port)};
};
