#pragma once
// A private temporary folder (0700, mkdtemp) removed with everything in it on destruction.
// Tests and jobs that need scratch space use it instead of fixed names in /tmp.
#include <filesystem>

namespace kesta {

class TempDir {
public:
    explicit TempDir(const char* prefix = "kesta");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
};

} // namespace kesta
