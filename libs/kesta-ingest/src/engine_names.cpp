// Temporary and free names of the copies.
#include <kesta/ingest/lanes.hpp>

#include <filesystem>

#include <sys/stat.h>

#include <kesta/base/utf8.hpp>
#include <kesta/ingest/plan.hpp>

namespace kesta::ingest::engine {

std::string temp_name(std::string_view tag, const std::string& path) {
    const std::filesystem::path p(path);
    const std::string name = p.has_filename() ? utf8::lossy(p.filename().native()) : std::string();
    return (p.parent_path() / ("." + name + "." + std::string(tag) + ".zelvik-part")).string();
}

std::string free_name(RunState& state, const std::string& path) {
    const std::filesystem::path p(path);
    const std::string name = utf8::lossy(p.filename().native());
    std::string stem = name, ext;
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0) {
        stem = name.substr(0, dot);
        ext = name.substr(dot);
    }
    const std::string folder = p.parent_path().string();
    return state.taken.with([&](Taken& taken) {
        const auto& entries = taken.listing(folder);
        for (int n = 2; n <= 99'999; ++n) {
            const std::string file = stem + "_" + std::to_string(n) + ext;
            std::string candidate = (p.parent_path() / file).string();
            std::string key = name_key(candidate);
            if (taken.keys.contains(key) || entries.contains(name_key(file)))
                continue;
            struct stat st{};
            if (::lstat(candidate.c_str(), &st) == 0)
                continue;
            taken.keys.insert(std::move(key));
            return candidate;
        }
        return path;
    });
}

} // namespace kesta::ingest::engine
