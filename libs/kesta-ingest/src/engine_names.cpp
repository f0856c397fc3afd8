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

namespace {

// Stem and extension (with its dot) of a file name; a name whose only dot is its first character
// has no extension.
std::pair<std::string, std::string> split_name(const std::string& name) {
    if (auto dot = name.rfind('.'); dot != std::string::npos && dot != 0)
        return {name.substr(0, dot), name.substr(dot)};
    return {name, std::string()};
}

} // namespace

std::string sidecar_beside(const std::string& path) {
    const std::filesystem::path p(path);
    const auto [stem, ext] = split_name(utf8::lossy(p.filename().native()));
    return (p.parent_path() / (stem + ".xmp")).string();
}

std::string free_name(RunState& state, const std::string& path, bool with_sidecar) {
    const std::filesystem::path p(path);
    const auto [stem, ext] = split_name(utf8::lossy(p.filename().native()));
    const std::string folder = p.parent_path().string();
    return state.taken.with([&](Taken& taken) {
        const auto& entries = taken.listing(folder);
        const auto free = [&](const std::string& file, const std::string& candidate) {
            struct stat st{};
            return !taken.keys.contains(name_key(candidate)) && !entries.contains(name_key(file)) &&
                   ::lstat(candidate.c_str(), &st) != 0;
        };
        for (int n = 2; n <= 99'999; ++n) {
            const std::string base = stem + "_" + std::to_string(n);
            const std::string file = base + ext;
            std::string candidate = (p.parent_path() / file).string();
            if (!free(file, candidate))
                continue;
            // The copy's sidecar takes the same stem: a name whose sidecar stands there already
            // (another card's, or the user's) would leave this copy without its own.
            std::string car = (p.parent_path() / (base + ".xmp")).string();
            if (with_sidecar && !free(base + ".xmp", car))
                continue;
            taken.keys.insert(name_key(candidate));
            if (with_sidecar)
                taken.keys.insert(name_key(car));
            return candidate;
        }
        return path;
    });
}

} // namespace kesta::ingest::engine
