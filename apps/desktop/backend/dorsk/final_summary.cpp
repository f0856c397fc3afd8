#include "dorsk/final_summary.hpp"

#include "kesta/base/utf8.hpp"

#include <filesystem>
#include <vector>

namespace kesta::app::dorsk {
namespace {

namespace fs = std::filesystem;

// The folders volumes are mounted in stand for no folder of the user's: photos on two cards share
// "/media/<user>" and nothing of their own.
bool named(const std::vector<fs::path>& parts) {
    std::vector<std::string> names;
    for (const auto& p : parts)
        if (p != "/")
            names.push_back(p.string());
    if (names.empty())
        return false;
    if (names[0] == "media")
        return names.size() > 2;
    if (names[0] == "run" && names.size() >= 2 && names[1] == "media")
        return names.size() > 3;
    if (names[0] == "run")
        return names.size() > 1;
    return true;
}

} // namespace

std::optional<std::string> suggested_folder(std::span<const std::string> photo_folders,
                                            std::string_view final_dir_name) {
    if (photo_folders.empty())
        return std::nullopt;
    std::vector<fs::path> shared;
    for (const auto& part : fs::path(photo_folders.front()).lexically_normal())
        if (!part.empty())
            shared.push_back(part);
    for (const auto& folder : photo_folders.subspan(1)) {
        std::size_t n = 0;
        for (const auto& part : fs::path(folder).lexically_normal()) {
            if (part.empty())
                continue;
            if (n >= shared.size() || shared[n] != part)
                break;
            ++n;
        }
        shared.resize(n);
    }
    fs::path out;
    if (named(shared))
        for (const auto& p : shared)
            out /= p;
    else
        out = fs::path(photo_folders.front());
    out /= std::string(final_dir_name);
    return utf8::lossy(out.native());
}

} // namespace kesta::app::dorsk
