#pragma once
// The shots of the transfer tests: random bytes under camera names in the library's source folder,
// and a trash operation that moves files into a folder of the test or fails for chosen names.
#include "kesta/core/transfer.hpp"
#include "scan_support.hpp"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace kesta::core::testing {

// `size` random bytes; the seed comes from the path so every file differs from every other.
inline std::string random_file(const std::filesystem::path& path, std::size_t size = 4096) {
    std::mt19937 rng(static_cast<unsigned>(std::hash<std::string>{}(path.string())));
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(rng() & 0xFF);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    return bytes;
}

// Moves each file it is given into `bin`, or fails with EACCES for names in `refuse`.
struct RecordingTrash {
    std::filesystem::path bin;
    std::set<std::string> refuse;
    std::vector<std::string> taken; // file names, in order

    TrashOp op() {
        return [this](const std::filesystem::path& p) -> Result<void, IoError> {
            const std::string name = p.filename().string();
            if (refuse.contains(name))
                return fail(IoError::os(EACCES));
            std::filesystem::create_directories(bin);
            std::error_code ec;
            std::filesystem::rename(p, bin / (std::to_string(taken.size()) + "-" + name), ec);
            if (ec)
                return fail(IoError::os(ec.value()));
            taken.push_back(name);
            return {};
        };
    }
};

// Names of hidden temporaries left anywhere below `dir`.
inline std::vector<std::string> zkpart_files(const std::filesystem::path& dir) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.path().filename().string().ends_with(".zkpart"))
            out.push_back(e.path().filename().string());
    return out;
}

// Names of the regular files below `dir`, relative, sorted.
inline std::set<std::string> tree(const std::filesystem::path& dir) {
    std::set<std::string> out;
    if (!std::filesystem::exists(dir))
        return out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
        if (e.is_regular_file())
            out.insert(std::filesystem::relative(e.path(), dir).string());
    return out;
}

} // namespace kesta::core::testing
