/*
 * Reads the stored list of libraries and corrects it in memory; nothing is written back. The order
 * in load matters: the default library is added where it is lacking, entries that break the path
 * rule are dropped, and the current library is then checked against what is left. The caller thus
 * gets a list with the default in it and a current library that is listed.
 */
#include "kesta/core/registry_file.hpp"

#include "kesta/base/file_text.hpp"
#include "kesta/core/path_parts.hpp"

#include <algorithm>

namespace kesta::core::registry {
namespace fs = std::filesystem;

namespace {

// Inside the libraries folder by components, and never through "..".
bool passes_path_rule(const fs::path& p, const fs::path& data_dir) {
    if (same_path(p.native(), default_library(data_dir).native()))
        return true;
    if (!path_starts_with(p.native(), libraries_dir(data_dir).native()))
        return false;
    // The prefix test alone would pass "libraries/../x.sqlite". Whole components are compared, so
    // a file named "a..b" is still allowed.
    auto parts = split_path(p.native()).parts;
    return std::none_of(parts.begin(), parts.end(), [](std::string_view c) { return c == ".."; });
}

} // namespace

fs::path default_library(const fs::path& data_dir) {
    return data_dir / "library.sqlite";
}
fs::path libraries_dir(const fs::path& data_dir) {
    return data_dir / "libraries";
}

Registry load(const fs::path& data_dir) {
    Registry reg;
    // A file that can't be read or parsed leaves the registry empty, and the steps below then
    // build one from the default library.
    if (auto text = read_file_text(data_dir / kFileName)) {
        if (auto parsed = json::from_json<Registry>(*text))
            reg = std::move(*parsed);
    }

    const fs::path def = default_library(data_dir);
    bool has_default = std::any_of(reg.libraries.begin(), reg.libraries.end(),
                                   [&](const Entry& e) { return same_path(e.path.native(), def.native()); });
    if (!has_default)
        reg.libraries.insert(reg.libraries.begin(), Entry{std::string(kDefaultName), def});

    std::erase_if(reg.libraries, [&](const Entry& e) { return !passes_path_rule(e.path, data_dir); });

    bool listed = reg.current && std::any_of(reg.libraries.begin(), reg.libraries.end(), [&](const Entry& e) {
                      return same_path(e.path.native(), reg.current->native());
                  });
    if (!listed)
        reg.current = def;
    return reg;
}

} // namespace kesta::core::registry
