/*
 * Tests the processor count from its parts up: reading a quota line, bounding the affinity count
 * by a quota, finding the tightest quota along a cgroup path, and then the real count under a
 * changed mask. The quota search runs on a small tree in a temporary folder, so its answers do not
 * depend on the machine. The affinity test uses the CPUs this process is allowed and adapts to
 * their number.
 */
#include "kesta/base/processors.hpp"
#include "kesta/base/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sched.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using kesta::processors_detail::cgroup_quota;
using kesta::processors_detail::combine;
using kesta::processors_detail::quota_processors;

TEST(ProcessorCount, QuotaLinesReadAsWholeProcessors) {
    struct Case {
        const char* line;
        std::optional<unsigned> want;
    };
    // The line holds a quota and a period, and the quotient is rounded up: 150000 over 100000 is
    // 1.5 and counts as 2, half a processor counts as 1. "max", a zero on either side and
    // unreadable text mean no limit.
    const Case cases[] = {
        {"max 100000\n", std::nullopt}, {"200000 100000\n", 2u},    {"150000 100000", 2u},
        {"50000 100000", 1u},           {"100000 100000", 1u},      {"", std::nullopt},
        {"garbage", std::nullopt},      {"0 100000", std::nullopt}, {"100000 0", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(quota_processors(c.line), c.want) << c.line;
}

TEST(ProcessorCount, TheMaskIsBoundedByTheQuotaAndNeverZero) {
    EXPECT_EQ(combine(15, std::nullopt), 15u);
    EXPECT_EQ(combine(15, 2u), 2u);
    EXPECT_EQ(combine(2, 8u), 2u);
    // An empty mask still counts as one, so a caller can size a pool with the result.
    EXPECT_EQ(combine(0, std::nullopt), 1u);
}

TEST(ProcessorCount, TheTightestQuotaOnTheWayToTheRootHolds) {
    kesta::TempDir root;
    // Opening the stream truncates the file, so a second write to the same folder replaces its
    // quota.
    const auto write = [&](const std::string& dir, const std::string& line) {
        std::filesystem::create_directories(root / dir);
        std::ofstream(root / dir / "cpu.max") << line;
    };
    write("user.slice", "300000 100000\n");
    write("user.slice/session", "max 100000\n");
    write("user.slice/session/app", "max 100000\n");
    const std::string base = root.path().string();
    // On the way up, app and session set no limit and user.slice allows 300000 over 100000, so 3
    // holds.
    EXPECT_EQ(cgroup_quota("0::/user.slice/session/app\n", base), 3u)
        << "a parent's quota bounds its children";
    write("user.slice/session/app", "100000 100000\n");
    // With its own quota of 1 the leaf is tighter than the 3 above it, and the smaller number
    // wins.
    EXPECT_EQ(cgroup_quota("0::/user.slice/session/app\n", base), 1u);
    EXPECT_EQ(cgroup_quota("12:cpu,cpuacct:/docker/x\n", base), std::nullopt) << "no v2 line, no v2 limit";
    EXPECT_EQ(cgroup_quota("0::/elsewhere\n", base), std::nullopt) << "no cpu.max anywhere";
}

// What `taskset -c 0,1` does to the programs: a thread restricted to two CPUs counts two.
TEST(ProcessorCount, FollowsTheAffinityMask) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    // The allowed CPU numbers need not start at 0 or be contiguous, so the real ones are collected
    // and reused below.
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &mine))
            cpus.push_back(c);
    ASSERT_FALSE(cpus.empty());
    const unsigned whole = kesta::processor_count();
    // At most, not equal: a cgroup quota may lower the count below the mask.
    EXPECT_LE(whole, cpus.size());
    for (std::size_t want : {std::size_t{1}, std::size_t{2}}) {
        if (cpus.size() < want)
            continue;
        unsigned seen = 0;
        // The call with pid 0 changes the calling thread alone, so a short-lived thread takes the
        // narrow mask and the suite keeps its own. The join makes it safe to read the result
        // afterwards.
        std::thread([&] {
            cpu_set_t two;
            CPU_ZERO(&two);
            for (std::size_t i = 0; i < want; ++i)
                CPU_SET(cpus[i], &two);
            if (sched_setaffinity(0, sizeof two, &two) == 0)
                seen = kesta::processor_count();
        }).join();
        // Where a quota already limits the count to 1, a mask of two still gives 1. A mask that
        // could not be set leaves 0 and fails here.
        EXPECT_EQ(seen, std::min<unsigned>(want, whole)) << "a mask of " << want;
    }
}

} // namespace
