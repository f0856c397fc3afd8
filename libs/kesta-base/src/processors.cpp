/*
 * Works out how many threads this process can run at once: the CPUs in its affinity mask, cut down
 * by a cgroup v2 quota. processor_count() reads the mask, hands the text of /proc/self/cgroup to
 * cgroup_quota() and merges both in combine(). A quota that is missing or unreadable counts as
 * none, and the result is at least 1.
 */
#include "kesta/base/processors.hpp"

#include "kesta/base/file_text.hpp"

#include <sys/sysinfo.h>

#include <sched.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>

namespace kesta {
namespace processors_detail {

namespace {

// Takes only text that is a number from end to end; empty text, a sign or an overflow gives
// nullopt.
std::optional<std::uint64_t> number(std::string_view text) {
    std::uint64_t v = 0;
    const auto* end = text.data() + text.size();
    auto [p, ec] = std::from_chars(text.data(), end, v);
    if (ec != std::errc{} || p != end)
        return std::nullopt;
    return v;
}

std::string_view trim(std::string_view s) {
    while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    return s;
}

} // namespace

// "150000 100000" gives (150000 + 99999) / 100000 = 2. "max 100000", which means no limit, fails
// in number() and gives nullopt.
std::optional<unsigned> quota_processors(std::string_view cpu_max) {
    cpu_max = trim(cpu_max);
    const auto space = cpu_max.find(' ');
    if (space == std::string_view::npos)
        return std::nullopt;
    const auto quota = number(cpu_max.substr(0, space));
    const auto period = number(trim(cpu_max.substr(space + 1)));
    if (!quota || !period || *period == 0 || *quota == 0)
        return std::nullopt;
    // A quota of 1.5 processors lets two threads run part of the time: round up, never to 0.
    return static_cast<unsigned>(std::max<std::uint64_t>(1, (*quota + *period - 1) / *period));
}

unsigned combine(unsigned mask_cpus, std::optional<unsigned> quota) {
    unsigned n = std::max(1u, mask_cpus);
    if (quota)
        n = std::min(n, std::max(1u, *quota));
    return n;
}

std::optional<unsigned> cgroup_quota(std::string_view proc_self_cgroup, std::string_view root) {
    // cgroup v2 has one line "0::/path"; a v1 or mixed system lists its controllers on other lines.
    std::string_view path;
    bool found = false;
    for (std::size_t at = 0; at < proc_self_cgroup.size();) {
        auto nl = proc_self_cgroup.find('\n', at);
        if (nl == std::string_view::npos)
            nl = proc_self_cgroup.size();
        const auto line = proc_self_cgroup.substr(at, nl - at);
        if (line.starts_with("0::")) {
            path = line.substr(3);
            found = true;
            break;
        }
        at = nl + 1;
    }
    if (!found || !path.starts_with('/'))
        return std::nullopt;
    std::optional<unsigned> tightest;
    std::string dir(path);
    while (true) {
        // A parent's quota bounds every group below it.
        if (auto text = read_file_text(std::string(root) + (dir == "/" ? "" : dir) + "/cpu.max", 256)) {
            if (auto q = quota_processors(*text); q && (!tightest || *q < *tightest))
                tightest = q;
        }
        if (dir == "/" || dir.empty())
            break;
        // Steps to the parent: "/a/b", then "/a", then "/", where the loop ends after one last
        // read.
        const auto slash = dir.rfind('/');
        dir = slash == 0 ? "/" : dir.substr(0, slash);
    }
    return tightest;
}

} // namespace processors_detail

unsigned processor_count() {
    unsigned mask = 0;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) {
        mask = static_cast<unsigned>(CPU_COUNT(&set));
    } else {
        // More CPUs than a cpu_set_t holds: ask with a mask of the system's size.
        const unsigned configured = static_cast<unsigned>(std::max(1, ::get_nprocs_conf()));
        // The kernel refuses a mask smaller than its own CPU limit, which can lie above the
        // configured count, so this asks with twice the room.
        cpu_set_t* big = CPU_ALLOC(configured * 2);
        const std::size_t bytes = CPU_ALLOC_SIZE(configured * 2);
        if (big && ::sched_getaffinity(0, bytes, big) == 0)
            mask = static_cast<unsigned>(CPU_COUNT_S(bytes, big));
        if (big)
            CPU_FREE(big);
        // Both calls failed, so the configured count stands in for the mask.
        if (mask == 0)
            mask = configured;
    }
    std::optional<unsigned> quota;
    if (auto self = read_file_text("/proc/self/cgroup", 64 * 1024))
        quota = processors_detail::cgroup_quota(*self, "/sys/fs/cgroup");
    return processors_detail::combine(mask, quota);
}

} // namespace kesta
