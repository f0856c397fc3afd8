#pragma once
// Whether a file lies on a network volume, which decides how much of it a Source reads at once.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <unordered_map>

namespace kesta::platform {
struct VolumeSystem;
}

namespace kesta::decode {

// The volume of the path, or of its first ancestor that can be examined, is of kind "network".
// False when no ancestor can be examined.
bool is_network_path(const std::string& path);
bool is_network_path(const std::string& path, const platform::VolumeSystem& sys);

// The network flag of each device met so far, so the volume test runs once per device. The test
// runs outside the lock; when two threads meet a new device at once, the later answer stays.
class NetworkDevices {
public:
    static constexpr std::size_t kMaxEntries = 65; // a table this full is emptied before an insert

    using Test = std::function<bool(const std::string& path)>;

    bool is_network(std::uint64_t device, const std::string& path, const Test& test);
    std::size_t size() const;

    // The process's table.
    static NetworkDevices& global();

private:
    mutable std::mutex mu_;
    std::unordered_map<std::uint64_t, bool> flags_;
};

} // namespace kesta::decode
