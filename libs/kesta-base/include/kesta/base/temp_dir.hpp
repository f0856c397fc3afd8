#pragma once
// A private temporary folder (0700, mkdtemp), or one a job made where it must lie, removed with
// everything in it on destruction. Tests and jobs that need scratch space use it instead of fixed
// names in /tmp.
#include <filesystem>
#include <functional>
#include <system_error>

namespace kesta {

class TempDir {
public:
    // Told why the folder could not be removed; a folder already gone is no failure.
    using RemoveFailed = std::function<void(const std::error_code&)>;

    explicit TempDir(const char* prefix = "kesta");
    // Owns `made`, a folder the caller has just created where it must lie (not under /tmp).
    TempDir(std::filesystem::path made, RemoveFailed on_remove_failed);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::filesystem::path& p) const { return path_ / p; }

private:
    std::filesystem::path path_;
    RemoveFailed on_remove_failed_;
};

} // namespace kesta
