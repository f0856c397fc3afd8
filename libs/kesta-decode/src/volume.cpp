#include "kesta/decode/volume.hpp"

#include "kesta/platform/volumes.hpp"

#include <filesystem>

namespace kesta::decode {

bool is_network_path(const std::string& path) {
    static const auto sys = platform::VolumeSystem::linux_system();
    return is_network_path(path, sys);
}

bool is_network_path(const std::string& path, const platform::VolumeSystem& sys) {
    // A file that is not there yet (or not readable) is judged by the folder that holds it.
    std::filesystem::path p(path);
    while (true) {
        if (!p.empty()) {
            if (auto info = platform::volume_info(p, sys))
                return info->kind == "network";
        }
        if (!p.has_relative_path() && p.has_root_path())
            return false; // the root itself could not be examined
        auto parent = p.parent_path();
        if (parent == p || p.empty())
            return false;
        p = std::move(parent);
    }
}

bool NetworkDevices::is_network(std::uint64_t device, const std::string& path, const Test& test) {
    {
        std::lock_guard lock(mu_);
        if (auto it = flags_.find(device); it != flags_.end())
            return it->second;
    }
    bool network = test(path); // may block on a hung mount: never under the lock
    std::lock_guard lock(mu_);
    if (flags_.size() >= kMaxEntries)
        flags_.clear();
    flags_[device] = network;
    return network;
}

std::size_t NetworkDevices::size() const {
    std::lock_guard lock(mu_);
    return flags_.size();
}

NetworkDevices& NetworkDevices::global() {
    static NetworkDevices table;
    return table;
}

} // namespace kesta::decode
