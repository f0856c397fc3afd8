/*
 * Owns a directory, either newly made in the system's temporary folder or handed over by the
 * caller, and deletes it with its contents on destruction.
 */
#include "kesta/base/temp_dir.hpp"

#include <cstdlib>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace kesta {

TempDir::TempDir(const char* prefix) {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    std::string tmpl = (base / (std::string(prefix) + "-XXXXXX")).string();
    // mkdtemp() writes the final name over the X characters, so it needs a writable,
    // zero-terminated buffer.
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = buf.data();
}

TempDir::TempDir(std::filesystem::path made, RemoveFailed on_remove_failed)
    : path_(std::move(made)), on_remove_failed_(std::move(on_remove_failed)) {}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form reports failures without throwing, which a destructor must not do.
    std::filesystem::remove_all(path_, ec);
    if (ec && ec != std::errc::no_such_file_or_directory && on_remove_failed_)
        on_remove_failed_(ec);
}

} // namespace kesta
