/*
 * Fills in the page script and prepares the folder for the web data store. page_script takes its
 * values from labels_json and json_string, so each one enters the source as JSON text.
 * make_store_folder creates on disk the path that store_folder only computes.
 */
#include "pinterest/page.hpp"

#include "kesta/base/json.hpp"

#include <fmt/format.h>

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace kesta::app::pinterest {

namespace fs = std::filesystem;

namespace {

std::string json_string(std::string_view s, std::string_view fallback) {
    auto text = json::to_json(json::Value(std::string(s)));
    return text ? std::move(*text) : std::string(fallback);
}

} // namespace

std::string labels_json(const WebLabels& labels) {
    WebLabels nine = labels;
    // The optional tenth text is cleared on a copy, which leaves the caller's labels untouched.
    nine.activate.reset();
    auto text = json::to_json(nine);
    return text ? std::move(*text) : std::string("{}");
}

std::string page_script(std::string_view source, const Site& site, const WebLabels& labels,
                        std::string_view token) {
    const std::array<std::pair<std::string_view, std::string>, 4> fills{{
        {"__ZV_LABELS__", labels_json(labels)},
        {"__ZV_TOKEN__", json_string(token, "\"\"")},
        {"__ZV_BRIDGE_HOST__", json_string(site.bridge_host, "\"\"")},
        {"__ZV_IMAGE_HOST__", json_string(site.image_host, "\"\"")},
    }};
    std::string out;
    out.reserve(source.size() + 1024);
    std::size_t pos = 0;
    while (pos < source.size()) {
        const auto mark = source.find("__ZV_", pos);
        // With no mark left, the append after the loop copies the rest of the source.
        if (mark == std::string_view::npos)
            break;
        bool filled = false;
        for (const auto& [name, value] : fills)
            if (source.substr(mark).starts_with(name)) {
                out.append(source.substr(pos, mark - pos));
                out += value;
                // pos moves on in the source only, so inserted text is never searched.
                pos = mark + name.size();
                filled = true;
                break;
            }
        // An unknown name after the prefix is kept as it is. Copying the five characters of the
        // prefix and stepping over them guarantees progress; otherwise the same mark would be
        // found for ever.
        if (!filled) {
            out.append(source.substr(pos, mark + 5 - pos));
            pos = mark + 5;
        }
    }
    out.append(source.substr(pos));
    return out;
}

fs::path store_folder(const fs::path& data_dir, const Site& site) {
    std::string hex;
    // Two digits per byte keep leading zeros, so 10 becomes "0a" and the name's length stays
    // fixed.
    for (std::uint8_t b : site.store_id)
        hex += fmt::format("{:02x}", b);
    return data_dir / "pinterest-web" / hex;
}

Result<fs::path, std::string> make_store_folder(const fs::path& data_dir, const Site& site) {
    const fs::path dir = store_folder(data_dir, site);
    // The parent comes first because mkdir creates a single level; data_dir itself must already
    // exist.
    for (const fs::path& d : {dir.parent_path(), dir}) {
        if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST)
            return fail(fmt::format("{}: {}", d.string(), std::strerror(errno)));
        // EEXIST also covers a plain file or a symbolic link. lstat does not follow links, so a
        // link to a folder is refused too.
        struct stat st{};
        if (::lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
            return fail(fmt::format("{}: not a folder", d.string()));
        if ((st.st_mode & 0777) != 0700 && ::chmod(d.c_str(), 0700) != 0)
            return fail(fmt::format("{}: {}", d.string(), std::strerror(errno)));
    }
    return dir;
}

} // namespace kesta::app::pinterest
