#pragma once
// The names of this process's threads as the system shows them (/proc/self/task/*/comm).
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

namespace kesta::app::testing {

// Name -> how many threads carry it.
inline std::map<std::string, std::size_t> thread_names() {
    std::map<std::string, std::size_t> names;
    std::error_code ec;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream in(task.path() / "comm");
        std::string name;
        if (std::getline(in, name))
            ++names[name];
    }
    return names;
}

} // namespace kesta::app::testing
