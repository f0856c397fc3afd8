#pragma once
// The applications that can open a file, as the desktop's application database lists them for
// the file's content type. Starting one goes through launch.hpp.
#include <filesystem>
#include <string>
#include <vector>

namespace kesta::platform {

struct OpenWithApp {
    std::string name; // the application's display name
    std::string path; // its desktop entry's file
    bool is_default = false;
    friend bool operator==(const OpenWithApp&, const OpenWithApp&) = default;
};

// In the order the desktop gives them; applications without a desktop entry file are left out.
// Empty for a path that cannot become a file URI (empty, or holding a NUL byte) or whose content
// type cannot be read. Texts have invalid UTF-8 replaced.
std::vector<OpenWithApp> apps_for(const std::filesystem::path& file);

} // namespace kesta::platform
