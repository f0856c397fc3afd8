/*
 * Round-trips the port through one small JSON record; a failure comes back as an empty result or
 * leaves the port unsaved, so callers have no error to handle.
 */
#include "serve/serve_port.hpp"

#include "kesta/base/atomic_file.hpp"
#include "kesta/base/diag.hpp"
#include "kesta/base/file_text.hpp"
#include "kesta/platform/paths.hpp"

#include <string>

namespace kesta::app {

std::optional<std::filesystem::path> serve_port_file() {
    auto dir = platform::ensure_log_dir();
    if (!dir)
        return std::nullopt;
    return *dir / "serve-port.json";
}

std::optional<std::uint16_t> remembered_port(const std::filesystem::path& file) {
    auto text = read_file_text(file, 4096);
    if (!text)
        return std::nullopt;
    auto record = json::from_json<ServePort>(*text);
    // Zero is the field's default and asks a bind for any free port, so a record holding it counts
    // as none.
    if (!record || record->port == 0)
        return std::nullopt;
    return record->port;
}

void remember_port(const std::filesystem::path& file, std::uint16_t port) {
    auto text = json::to_json(ServePort{port});
    if (!text)
        return;
    // Mode 0600 lets only the file's owner read or write it.
    if (auto r = write_file_atomic(file, *text, 0600); !r)
        diag("serve", "keeping the port in {}: {}", file.string(), r.error().message());
}

} // namespace kesta::app
