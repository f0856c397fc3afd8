#pragma once
// How many processors this process may use: the CPUs of its affinity mask (what `taskset` or a
// container's cpuset leaves it), bounded by its cgroup's CPU quota (`cpu.max`) when one is set. Every
// thread count of the programs starts from this one figure.
#include <optional>
#include <string_view>

namespace kesta {

// At least 1, whatever the system answers.
unsigned processor_count();

namespace processors_detail {

// The processors a cgroup v2 `cpu.max` line ("<quota> <period>", or "max <period>") allows:
// the quota over the period, rounded up; nothing when it sets no limit or cannot be read.
std::optional<unsigned> quota_processors(std::string_view cpu_max);

// The count from its two sources: the mask's CPUs, bounded by the tightest quota when there is one.
unsigned combine(unsigned mask_cpus, std::optional<unsigned> quota);

// The tightest `cpu.max` quota on the way from the process's cgroup up to the root of the
// hierarchy mounted at `root` ("/sys/fs/cgroup" in the programs; a test tree in the tests).
std::optional<unsigned> cgroup_quota(std::string_view proc_self_cgroup, std::string_view root);

} // namespace processors_detail
} // namespace kesta
